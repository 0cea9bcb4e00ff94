/*
 * motorctl: drives one axis of the pan/tilt motor driver from the shell.
 *
 *   motorctl [-y] [-d device] [-w] [-p] [-n] [-s speed] command [args]
 *
 * Commands: info, status, limit MIN MAX, end SENSE, abs POSITION,
 * rel DISTANCE, stop, sweep SENSE, stay SENSE, dump.
 */
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "gimbal/uapi/gimbal.h"

struct motorctl_options {
	const char *device;
	int32_t flags;
	int16_t speed;
};

static void usage(FILE *out)
{
	fprintf(out,
		"usage: motorctl [-x|-y] [-d device] [-w] [-p] [-n] [-s speed] command [args]\n"
		"  -h, --help  print this and exit\n"
		"  -x, -y      axis (default x: " MOTOR_X_DEVICE ", y: " MOTOR_Y_DEVICE ")\n"
		"  -d device   device node to open instead\n"
		"  -w          wait until the motion or calibration has ended\n"
		"  -p          bound by the end stops instead of the user range\n"
		"  -n          relative move without clamping\n"
		"  -s speed    tenths of a degree per second (0: full speed)\n"
		"commands:\n"
		"  info | status | dump | stop\n"
		"  limit MIN MAX      user limits in steps (MIN == MAX clears them)\n"
		"  end SENSE          run to the upper (SENSE > 0) or lower end\n"
		"  abs POSITION       move to a position in steps\n"
		"  rel DISTANCE       move by a distance in steps\n"
		"  sweep SENSE        calibrate against an end stop, then cross to the other\n"
		"  stay SENSE         calibrate against an end stop and stay there\n");
}

static int parse_int16(const char *text, int16_t *value)
{
	char *end;
	long v;

	errno = 0;
	v = strtol(text, &end, 0);
	if (errno || end == text || *end || v < INT16_MIN || v > INT16_MAX) {
		fprintf(stderr, "motorctl: not a 16-bit number: %s\n", text);
		return -1;
	}
	*value = (int16_t)v;
	return 0;
}

static int report(const char *what, int rc)
{
	if (rc < 0) {
		/* NOLINTNEXTLINE(concurrency-mt-unsafe): one thread */
		fprintf(stderr, "motorctl: %s: %s\n", what, strerror(errno));
		return 1;
	}
	return 0;
}

static int show_info(int fd)
{
	struct motor_info info;

	memset(&info, 0, sizeof(info));
	if (report("info", ioctl(fd, MOTOR_IOC_GET_INFO, &info)))
		return 1;
	printf("angle_range: %u\nmax_speed: %u\nmax_steps: %u\nphy_min_steps: %d\n"
	       "phy_max_steps: %d\nstep0_angle: %d\nforward_direction: %d\n",
	       info.angle_range, info.max_speed, info.max_steps, info.phy_min_steps,
	       info.phy_max_steps, info.step0_angle, info.forward_direction);
	return 0;
}

static int show_status(int fd)
{
	struct motor_status status;

	memset(&status, 0, sizeof(status));
	if (report("status", ioctl(fd, MOTOR_IOC_GET_STATUS, &status)))
		return 1;
	printf("steps: %d\nspeed: %d\nis_rotating: %d\nis_calibrating: %d\ndirection: %d\n",
	       status.steps, status.speed, status.is_rotating, status.is_calibrating,
	       status.direction);
	return 0;
}

static int set_limit(int fd, int argc, char **argv)
{
	struct motor_limit limit;

	memset(&limit, 0, sizeof(limit));
	if (argc != 2 || parse_int16(argv[0], &limit.min) || parse_int16(argv[1], &limit.max)) {
		usage(stderr);
		return 2;
	}
	return report("limit", ioctl(fd, MOTOR_IOC_SET_LIMIT, &limit));
}

struct action_name {
	const char *name;
	int32_t type;
	int takes_value;
};

static const struct action_name actions[] = {
	{ "end", MOTOR_ACTION_TO_END, 1 },
	{ "abs", MOTOR_ACTION_ABS, 1 },
	{ "rel", MOTOR_ACTION_REL, 1 },
	{ "stop", MOTOR_ACTION_STOP, 0 },
	{ "sweep", MOTOR_ACTION_CALIBRATE_SWEEP, 1 },
	{ "stay", MOTOR_ACTION_CALIBRATE_STAY, 1 },
};

static const struct action_name *find_action(const char *name)
{
	size_t i;

	for (i = 0; i < sizeof(actions) / sizeof(actions[0]); i++)
		if (strcmp(actions[i].name, name) == 0)
			return &actions[i];
	return NULL;
}

static int run_action(int fd, const struct action_name *a, const struct motorctl_options *o,
		      int argc, char **argv)
{
	struct motor_action action;

	memset(&action, 0, sizeof(action));
	action.type = a->type;
	action.flags = o->flags;
	action.speed = o->speed;
	if (argc != a->takes_value || (a->takes_value && parse_int16(argv[0], &action.value))) {
		usage(stderr);
		return 2;
	}
	return report(a->name, ioctl(fd, MOTOR_IOC_ACTION, &action));
}

static const struct option long_options[] = {
	{ "help", no_argument, NULL, 'h' },
	{ NULL, 0, NULL, 0 },
};

int main(int argc, char **argv)
{
	struct motorctl_options o = { MOTOR_X_DEVICE, 0, 0 };
	const struct action_name *a;
	const char *command;
	int opt;
	int fd;
	int rc;

	/* motorctl runs in one thread: getopt and strerror are safe here. */
	while ((opt = getopt_long(argc, argv, "xyd:wpns:h", long_options, NULL)) != -1) { /* NOLINT(concurrency-mt-unsafe) */
		switch (opt) {
		case 'x': o.device = MOTOR_X_DEVICE; break;
		case 'y': o.device = MOTOR_Y_DEVICE; break;
		case 'd': o.device = optarg; break;
		case 'w': o.flags |= MOTOR_FLAG_WAIT; break;
		case 'p': o.flags |= MOTOR_FLAG_PHY; break;
		case 'n': o.flags |= MOTOR_FLAG_NO_CLAMP; break;
		case 's':
			if (parse_int16(optarg, &o.speed))
				return 2;
			break;
		case 'h': usage(stdout); return 0;
		default: usage(stderr); return 2;
		}
	}
	if (optind >= argc) {
		usage(stderr);
		return 2;
	}
	command = argv[optind++];

	/* The driver refuses write access: control goes through ioctls only. */
	fd = open(o.device, O_RDONLY);
	if (fd < 0) {
		fprintf(stderr, "motorctl: %s: %s\n", o.device, strerror(errno)); /* NOLINT(concurrency-mt-unsafe) */
		return 1;
	}
	if (strcmp(command, "info") == 0)
		rc = show_info(fd);
	else if (strcmp(command, "status") == 0)
		rc = show_status(fd);
	else if (strcmp(command, "limit") == 0)
		rc = set_limit(fd, argc - optind, argv + optind);
	else if (strcmp(command, "dump") == 0)
		rc = report("dump", ioctl(fd, MOTOR_IOC_DUMP, 0));
	else if ((a = find_action(command)) != NULL)
		rc = run_action(fd, a, &o, argc - optind, argv + optind);
	else {
		usage(stderr);
		rc = 2;
	}
	close(fd);
	return rc;
}
