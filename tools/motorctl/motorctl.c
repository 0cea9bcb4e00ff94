/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/*
 * motorctl: drives one axis of the pan/tilt motor driver from the shell.
 *
 *   motorctl [options] command [args]
 *
 * Options may stand before or after the command and its arguments; "--" ends
 * them, and a number such as -100 is an argument, never an option. The
 * command and its arguments are checked before the device is opened, so a
 * usage error (status 2) touches no motor; a failure of the device or of an
 * ioctl is status 1 with its reason.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "gimbal/uapi/gimbal.h"
#include "tools/motorctl/units.h"

#ifndef CK_VERSION
#define CK_VERSION "unknown"
#endif

#define MAX_ARGS 2

struct request {
	const char *device;
	int32_t flags;
	int16_t speed;
	const struct command *command;
	int argc;
	char *argv[MAX_ARGS];
	int16_t values[MAX_ARGS];
};

struct command {
	const char *name;
	const char *args;
	const char *help;
	int argc;
	int32_t action; /* MOTOR_ACTION_*, or -1 for the others */
	int (*run)(int fd, const struct request *r);
};

static int show_info(int fd, const struct request *r);
static int show_status(int fd, const struct request *r);
static int show_dump(int fd, const struct request *r);
static int set_limit(int fd, const struct request *r);
static int run_action(int fd, const struct request *r);

static const struct command commands[] = {
	{ "info", "", "axis geometry: range, speed, steps, end stops", 0, -1, show_info },
	{ "status", "", "position (steps and degrees), speed, motion state", 0, -1, show_status },
	{ "dump", "", "the driver's full axis state (also in the kernel log)", 0, -1, show_dump },
	{ "limit", "MIN MAX", "user limits in steps (MIN == MAX clears them)", 2, -1, set_limit },
	{ "end", "SENSE", "run to the upper (SENSE > 0) or lower end", 1, MOTOR_ACTION_TO_END,
	  run_action },
	{ "abs", "POSITION", "move to a position in steps", 1, MOTOR_ACTION_ABS, run_action },
	{ "rel", "DISTANCE", "move by a distance in steps (negative: backwards)", 1,
	  MOTOR_ACTION_REL, run_action },
	{ "stop", "", "stop with a ramp-down", 0, MOTOR_ACTION_STOP, run_action },
	{ "sweep", "SENSE", "calibrate against an end stop, then cross to the other", 1,
	  MOTOR_ACTION_CALIBRATE_SWEEP, run_action },
	{ "stay", "SENSE", "calibrate against an end stop and stay there", 1,
	  MOTOR_ACTION_CALIBRATE_STAY, run_action },
};

#define COMMAND_COUNT (sizeof(commands) / sizeof(commands[0]))

static void usage_lines(FILE *out)
{
	fprintf(out, "usage: motorctl [options] command [args]\n"
		     "       motorctl help [command] | --help | --version\n");
}

static void usage(FILE *out)
{
	size_t i;

	usage_lines(out);
	fprintf(out,
		"options (before or after the command; -- ends them):\n"
		"  -x, -y            axis (default x: " MOTOR_X_DEVICE ", y: " MOTOR_Y_DEVICE ")\n"
		"  -d, --device DEV  device node to open instead\n"
		"  -w, --wait        wait until the motion or calibration has ended\n"
		"  -p, --phy         bound by the end stops instead of the user range\n"
		"  -n, --no-clamp    relative move without clamping\n"
		"  -s, --speed N     tenths of a degree per second (0: full speed)\n"
		"  -h, --help        print this and exit\n"
		"  -V, --version     print the version and exit\n"
		"commands:\n");
	for (i = 0; i < COMMAND_COUNT; i++)
		fprintf(out, "  %-6s %-9s %s\n", commands[i].name, commands[i].args,
			commands[i].help);
	fprintf(out, "Positions and distances are motor steps; SENSE is 1 or -1.\n");
}

static void command_usage(FILE *out, const struct command *c)
{
	fprintf(out, "usage: motorctl [options] %s%s%s\n  %s\n", c->name, c->args[0] ? " " : "",
		c->args, c->help);
}

static const struct command *find_command(const char *name)
{
	size_t i;

	for (i = 0; i < COMMAND_COUNT; i++)
		if (strcmp(commands[i].name, name) == 0)
			return &commands[i];
	return NULL;
}

/* A usage error: the reason, then the usage of the command (or a hint). */
static int usage_error(const struct command *c, const char *fmt, const char *what)
{
	fprintf(stderr, "motorctl: ");
	fprintf(stderr, fmt, what);
	fputc('\n', stderr);
	if (c) {
		command_usage(stderr, c);
	} else {
		usage_lines(stderr);
		fprintf(stderr, "'motorctl --help' lists the options and commands.\n");
	}
	return 2;
}

static int parse_int16(const char *text, int16_t *value)
{
	char *end;
	long v;

	errno = 0;
	v = strtol(text, &end, 0);
	if (errno || end == text || *end || v < INT16_MIN || v > INT16_MAX)
		return -1;
	*value = (int16_t)v;
	return 0;
}

/* "-" followed by a digit is a negative number, not an option. */
static int is_option(const char *arg)
{
	return arg[0] == '-' && arg[1] != '\0' && !(arg[1] >= '0' && arg[1] <= '9');
}

static int option_value(int argc, char **argv, int *i, const char **value)
{
	if (*i + 1 >= argc)
		return usage_error(NULL, "option %s needs a value", argv[*i]);
	*value = argv[++*i];
	return 0;
}

/* One option at argv[*i]; returns 0, 2 for a usage error, or -1 when the
 * program is done (help or version printed). */
static int parse_option(int argc, char **argv, int *i, struct request *r)
{
	const char *opt = argv[*i];
	const char *value = NULL;

	if (!strcmp(opt, "-x")) {
		r->device = MOTOR_X_DEVICE;
	} else if (!strcmp(opt, "-y")) {
		r->device = MOTOR_Y_DEVICE;
	} else if (!strcmp(opt, "-d") || !strcmp(opt, "--device")) {
		if (option_value(argc, argv, i, &value))
			return 2;
		r->device = value;
	} else if (!strcmp(opt, "-w") || !strcmp(opt, "--wait")) {
		r->flags |= MOTOR_FLAG_WAIT;
	} else if (!strcmp(opt, "-p") || !strcmp(opt, "--phy")) {
		r->flags |= MOTOR_FLAG_PHY;
	} else if (!strcmp(opt, "-n") || !strcmp(opt, "--no-clamp")) {
		r->flags |= MOTOR_FLAG_NO_CLAMP;
	} else if (!strcmp(opt, "-s") || !strcmp(opt, "--speed")) {
		if (option_value(argc, argv, i, &value))
			return 2;
		if (parse_int16(value, &r->speed))
			return usage_error(NULL, "not a 16-bit number: %s", value);
	} else if (!strcmp(opt, "-h") || !strcmp(opt, "--help")) {
		if (r->command)
			command_usage(stdout, r->command);
		else
			usage(stdout);
		return -1;
	} else if (!strcmp(opt, "--version") || !strcmp(opt, "-V")) {
		printf("motorctl " CK_VERSION "\n");
		return -1;
	} else {
		return usage_error(NULL, "unknown option %s", opt);
	}
	return 0;
}

/* "help [command]": the usage of one command or of all, on standard output. */
static int print_help(const struct request *r)
{
	const struct command *c;

	if (r->argc == 0) {
		usage(stdout);
		return 0;
	}
	c = find_command(r->argv[0]);
	if (!c || r->argc > 1)
		return usage_error(NULL, "no such command: %s", r->argv[0]);
	command_usage(stdout, c);
	return 0;
}

/* Fills *r from the command line; returns 0 to go on, 2 for a usage error,
 * -1 when nothing is left to do. */
static int parse(int argc, char **argv, struct request *r)
{
	const char *name = NULL;
	int options_done = 0;
	int help = 0;
	int rc;
	int i;

	for (i = 1; i < argc; i++) {
		if (!options_done && !strcmp(argv[i], "--")) {
			options_done = 1;
		} else if (!options_done && is_option(argv[i])) {
			rc = parse_option(argc, argv, &i, r);
			if (rc)
				return rc;
		} else if (!name) {
			name = argv[i];
			help = !strcmp(name, "help");
			r->command = help ? NULL : find_command(name);
			if (!help && !r->command)
				return usage_error(NULL, "unknown command %s", name);
		} else if (r->argc < MAX_ARGS) {
			r->argv[r->argc++] = argv[i];
		} else {
			return usage_error(r->command, "too many arguments for %s", name);
		}
	}
	if (!name)
		return usage_error(NULL, "%s", "no command given");
	if (help)
		return print_help(r) ? 2 : -1;
	if (r->argc != r->command->argc)
		return usage_error(r->command, "wrong number of arguments for %s", name);
	for (i = 0; i < r->argc; i++)
		if (parse_int16(r->argv[i], &r->values[i]))
			return usage_error(r->command, "not a 16-bit number: %s", r->argv[i]);
	/* The driver picks a calibration's end stop by comparing SENSE with
	 * the axis's forward direction: any other value than 1 or -1 makes
	 * the staying variant sweep and the sweep stay. */
	if ((r->command->action == MOTOR_ACTION_CALIBRATE_SWEEP ||
	     r->command->action == MOTOR_ACTION_CALIBRATE_STAY) &&
	    r->values[0] != 1 && r->values[0] != -1)
		return usage_error(r->command, "SENSE is 1 or -1, not %s", r->argv[0]);
	return 0;
}

/* A refused ioctl with the driver's name of its error too, as gimbal.h
 * lists them. */
static int report(const char *what, int rc)
{
	const int err = errno;
	const char *name = motor_error_name(err);

	if (rc >= 0)
		return 0;
	/* NOLINTBEGIN(concurrency-mt-unsafe): one thread */
	if (name)
		fprintf(stderr, "motorctl: %s: %s (%s)\n", what, strerror(err), name);
	else
		fprintf(stderr, "motorctl: %s: %s\n", what, strerror(err));
	/* NOLINTEND(concurrency-mt-unsafe) */
	return 1;
}

static int get_info(int fd, struct motor_info *info)
{
	memset(info, 0, sizeof(*info));
	return report("info", ioctl(fd, MOTOR_IOC_GET_INFO, info));
}

static int show_info(int fd, const struct request *r)
{
	struct motor_info info;

	(void)r;
	if (get_info(fd, &info))
		return 1;
	printf("angle_range: %u degrees\n", info.angle_range);
	print_speed("max_speed", info.max_speed);
	printf("max_steps: %u\nphy_min_steps: %d\nphy_max_steps: %d\n", info.max_steps,
	       info.phy_min_steps, info.phy_max_steps);
	printf("step0_angle: %d degrees\nforward_direction: %d\n", info.step0_angle,
	       info.forward_direction);
	return 0;
}

static int show_status(int fd, const struct request *r)
{
	struct motor_status status;
	struct motor_info info;

	(void)r;
	memset(&status, 0, sizeof(status));
	if (report("status", ioctl(fd, MOTOR_IOC_GET_STATUS, &status)) || get_info(fd, &info))
		return 1;
	printf("steps: %d\n", status.steps);
	print_tenths("angle", position_tenths(&info, status.steps));
	print_speed("speed", status.speed);
	printf("is_rotating: %d\nis_calibrating: %d\ndirection: %d\n", status.is_rotating,
	       status.is_calibrating, status.direction);
	return 0;
}

/* Prints the kernel log records that arrived after `kmsg` was positioned at
 * the end: the message text of each "prio,seq,time,flags;text" record. */
static void print_new_kernel_records(int kmsg)
{
	char record[1024];
	ssize_t n;
	char *text;

	while ((n = read(kmsg, record, sizeof(record) - 1)) > 0) {
		record[n] = '\0';
		text = strchr(record, ';');
		if (text)
			fputs(text + 1, stdout);
	}
}

/* The driver prints its dump to the kernel log; the lines are copied from
 * there when this user may read it, and the axis's records follow either way. */
static int show_dump(int fd, const struct request *r)
{
	int kmsg = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	int rc;

	if (kmsg >= 0 && lseek(kmsg, 0, SEEK_END) < 0) {
		close(kmsg);
		kmsg = -1;
	}
	rc = report("dump", ioctl(fd, MOTOR_IOC_DUMP, 0));
	if (kmsg >= 0) {
		if (!rc)
			print_new_kernel_records(kmsg);
		close(kmsg);
	} else if (!rc) {
		printf("(the driver's dump is in the kernel log: dmesg)\n");
	}
	if (rc)
		return rc;
	return show_info(fd, r) || show_status(fd, r);
}

static int set_limit(int fd, const struct request *r)
{
	struct motor_limit limit;

	memset(&limit, 0, sizeof(limit));
	limit.min = r->values[0];
	limit.max = r->values[1];
	return report("limit", ioctl(fd, MOTOR_IOC_SET_LIMIT, &limit));
}

static int run_action(int fd, const struct request *r)
{
	struct motor_action action;

	memset(&action, 0, sizeof(action));
	action.type = r->command->action;
	action.flags = r->flags;
	action.speed = r->speed;
	if (r->command->argc)
		action.value = r->values[0];
	return report(r->command->name, ioctl(fd, MOTOR_IOC_ACTION, &action));
}

int main(int argc, char **argv)
{
	struct request r;
	int fd;
	int rc;

	memset(&r, 0, sizeof(r));
	r.device = MOTOR_X_DEVICE;
	rc = parse(argc, argv, &r);
	if (rc)
		return rc < 0 ? 0 : rc;

	/* The driver refuses write access: control goes through ioctls only. */
	fd = open(r.device, O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		const int missing = errno == ENOENT && (!strcmp(r.device, MOTOR_X_DEVICE) ||
							!strcmp(r.device, MOTOR_Y_DEVICE));
		fprintf(stderr, "motorctl: %s: %s\n", r.device,
			strerror(errno)); /* NOLINT(concurrency-mt-unsafe) */
		if (missing)
			fprintf(stderr, "motorctl: the motor module makes it: load gimbal.ko "
					"(insmod gimbal.ko, or modprobe gimbal)\n");
		return 1;
	}
	rc = r.command->run(fd, &r);
	close(fd);
	return rc;
}
