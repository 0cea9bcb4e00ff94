/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/*
 * gimbal_vm_check: checks of the motor driver through its real device nodes,
 * run inside the test VM with the module loaded by gimbal_vm_test.sh.
 *
 *   gimbal_vm_check CHECK...
 *
 * The pan axis is the worked example (lines 256-259), the tilt axis a short
 * one (lines 260-263, positions 0..113, end stops -11 and 125). Kernel log
 * lines are read from /dev/kmsg, coil levels from the GPIO stand-in.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/ioctl.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "gimbal/uapi/gimbal.h"

#define X_FIRST_LINE 256
#define Y_FIRST_LINE 260
#define GPIO_STUB_LINES "/sys/kernel/debug/gpio_stub/lines"

/* Counts failed expectations and unknown check names. main compares it before and after a check to
   print ok or FAIL, and derives the exit status from it. */
static int failures;

/* On failure this returns from the calling function, so it fits only functions returning void, and
   the rest of that check is skipped. The do-while makes it a single statement that is usable after
   an if. */
#define EXPECT(cond, ...) \
	do { \
		if (!(cond)) { \
			printf("  %s:%d: ", __func__, __LINE__); \
			printf(__VA_ARGS__); \
			printf("\n"); \
			failures++; \
			return; \
		} \
	} while (0)

/* ---------------------------------------------------------------- helpers */

static int open_axis(const char *path)
{
	/* The driver refuses to open its nodes for writing, so even the commands that move the axis go
	   through a read-only descriptor. */
	int fd = open(path, O_RDONLY);

	if (fd < 0) {
		printf("  open %s: %s\n", path, strerror(errno));
		/* Status 2 means the checks could not go on; a failed check ends in status 1. */
		exit(2);
	}
	return fd;
}

static void sleep_ms(long ms)
{
	/* tv_nsec must stay below one second, hence the split: 1500 ms become 1 s and 500000000 ns. */
	struct timespec ts = { ms / 1000, (ms % 1000) * 1000000L };

	nanosleep(&ts, NULL);
}

/* ioctl result: 0, or -errno. */
static int motor_ioctl(int fd, unsigned long cmd, void *arg)
{
	return ioctl(fd, cmd, arg) < 0 ? -errno : 0;
}

static int act(int fd, int32_t type, int32_t flags, int16_t speed, int16_t value)
{
	struct motor_action a;

	/* Bytes not assigned below reach the driver as zero, not as leftovers from the stack. */
	memset(&a, 0, sizeof(a));
	a.type = type;
	a.flags = flags;
	a.speed = speed;
	a.value = value;
	return motor_ioctl(fd, MOTOR_IOC_ACTION, &a);
}

static struct motor_status get_status(int fd)
{
	struct motor_status s;

	/* A field the driver failed to fill would show up as 0x5a bytes instead of passing for a
	   plausible zero. */
	memset(&s, 0x5a, sizeof(s));
	if (motor_ioctl(fd, MOTOR_IOC_GET_STATUS, &s) != 0) {
		printf("  status: %s\n", strerror(errno));
		exit(2);
	}
	return s;
}

/* Takes the bounds in steps. Equal bounds clear the limits, and a minimum above the maximum gives
   -EINVAL; check_limits relies on both. */
static int set_limit(int fd, int16_t min, int16_t max)
{
	struct motor_limit l;

	memset(&l, 0, sizeof(l));
	l.min = min;
	l.max = max;
	return motor_ioctl(fd, MOTOR_IOC_SET_LIMIT, &l);
}

/* Polls until the axis is moving past `past` steps; 0 on time-out. */
static int wait_moving(int fd, int16_t past)
{
	int i;

	for (i = 0; i < 5000; i++) {
		struct motor_status s = get_status(fd);

		/* Testing is_rotating as well keeps a position left by an earlier move from counting. The
		   comparison suits upward moves only. */
		if (s.is_rotating && s.steps > past)
			return 1;
		sleep_ms(1);
	}
	return 0;
}

static int wait_calibrated(int fd)
{
	int i;

	/* Gives up after 20000 polls with a 1 ms sleep each, so at least 20 seconds, and then returns
	   0. */
	for (i = 0; i < 20000; i++) {
		if (!get_status(fd).is_calibrating)
			return 1;
		sleep_ms(1);
	}
	return 0;
}

/* Level and write count of a stand-in line; -1 if not found. */
static int gpio_line(int gpio, unsigned *writes)
{
	FILE *f = fopen(GPIO_STUB_LINES, "r");
	int number, level, found = -1;
	unsigned count;

	if (!f)
		return -1;
	/* Stops at the end of the file or at the first line that does not hold three numbers. */
	while (fscanf(f, "%d %d %u", &number, &level, &count) == 3) {
		if (number == gpio) {
			found = level;
			/* The count is optional, and stays untouched when the line is not found; callers that
			   compare counts therefore preset them to 0. */
			if (writes)
				*writes = count;
			break;
		}
	}
	fclose(f);
	return found;
}

static int coils_idle(int first_line)
{
	int i;

	/* The four coils of an axis sit on consecutive lines. A line that cannot be read gives -1 and
	   so counts as not idle. */
	for (i = 0; i < 4; i++)
		if (gpio_line(first_line + i, NULL) != 0)
			return 0;
	return 1;
}

/* The kernel log from now on. */
static int kmsg_from_now(void)
{
	/* O_NONBLOCK makes a read at the end of the log fail with EAGAIN instead of waiting for the
	   next message; kmsg_count needs this to finish. */
	int fd = open("/dev/kmsg", O_RDONLY | O_NONBLOCK);

	if (fd < 0) {
		printf("  /dev/kmsg: %s\n", strerror(errno));
		exit(2);
	}
	/* Skips the records already in the log, so this must be called before the action whose message
	   is expected. */
	lseek(fd, 0, SEEK_END);
	return fd;
}

/* Counts the records since kmsg_from_now whose text is exactly `line`. */
static int kmsg_count(int fd, const char *line)
{
	char rec[2048];
	int n = 0;

	for (;;) {
		/* Each read of /dev/kmsg delivers one record. The spare byte holds the terminator added
		   below. */
		ssize_t len = read(fd, rec, sizeof(rec) - 1);
		char *text;

		if (len < 0 && errno == EPIPE)
			continue; /* overwritten records: keep reading */
		if (len <= 0)
			break;
		rec[len] = '\0';
		/* A record is a prefix with priority, sequence number and time, then a semicolon and the
		   text. */
		text = strchr(rec, ';');
		if (!text)
			continue;
		text++;
		/* Cuts the line end and any continuation lines after it, so that the exact comparison can
		   match. */
		text[strcspn(text, "\n")] = '\0';
		if (strcmp(text, line) == 0)
			n++;
	}
	return n;
}

/* ----------------------------------------------------------------- checks */

static void check_command_values(void)
{
	/* The encoded value includes direction and structure size, so a structure that grows or
	   shrinks changes its command number and breaks existing callers. */
	EXPECT(MOTOR_IOC_GET_INFO == _IOR(MOTOR_IOC_TYPE, 0, struct motor_info), "GET_INFO value");
	EXPECT(MOTOR_IOC_GET_STATUS == _IOR(MOTOR_IOC_TYPE, 1, struct motor_status), "GET_STATUS");
	EXPECT(MOTOR_IOC_SET_LIMIT == _IOW(MOTOR_IOC_TYPE, 2, struct motor_limit), "SET_LIMIT");
	EXPECT(MOTOR_IOC_ACTION == _IOW(MOTOR_IOC_TYPE, 3, struct motor_action), "ACTION");
	EXPECT(MOTOR_IOC_DUMP == _IO(MOTOR_IOC_TYPE, 4), "DUMP");
}

static void check_info(void)
{
	static const uint8_t expected[16] = { 0x54, 0x01, 0x64, 0x00, 0xaa, 0x5a, 0xab, 0xfe,
					      0x00, 0x5c, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00 };
	uint8_t buf[16];
	struct motor_info info;
	int fd = open_axis(MOTOR_X_DEVICE);

	/* The fill pattern exposes bytes the driver leaves unwritten. Comparing raw bytes first also
	   pins the layout and padding, which the field checks below would miss. */
	memset(buf, 0xa5, sizeof(buf));
	EXPECT(motor_ioctl(fd, MOTOR_IOC_GET_INFO, buf) == 0, "GET_INFO: %s", strerror(errno));
	EXPECT(memcmp(buf, expected, sizeof(buf)) == 0, "GET_INFO bytes differ");
	memcpy(&info, buf, sizeof(info));
	EXPECT(info.angle_range == 340 && info.max_speed == 100 && info.max_steps == 23210 &&
		       info.phy_min_steps == -341 && info.phy_max_steps == 23552 &&
		       info.step0_angle == 0 && info.forward_direction == 1,
	       "GET_INFO fields %u %u %u %d %d %d %d", info.angle_range, info.max_speed,
	       info.max_steps, info.phy_min_steps, info.phy_max_steps, info.step0_angle,
	       info.forward_direction);
	close(fd);
}

static void check_status_after_load(void)
{
	static const uint8_t expected[16] = { 0, 0, 0x64, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
	uint8_t buf[16];
	int fd = open_axis(MOTOR_X_DEVICE);

	/* The expected bytes describe an axis that has not moved yet, so this check must be named
	   before those that move the pan axis. */
	memset(buf, 0xa5, sizeof(buf));
	EXPECT(motor_ioctl(fd, MOTOR_IOC_GET_STATUS, buf) == 0, "GET_STATUS: %s", strerror(errno));
	EXPECT(memcmp(buf, expected, sizeof(buf)) == 0, "GET_STATUS bytes differ");
	close(fd);
}

static void check_abs_wait(void)
{
	int fd = open_axis(MOTOR_X_DEVICE);
	unsigned before = 0, after = 0;
	struct motor_status s;

	gpio_line(X_FIRST_LINE, &before);
	EXPECT(act(fd, MOTOR_ACTION_ABS, MOTOR_FLAG_WAIT, 0, 300) == 0, "abs 300");
	s = get_status(fd);
	EXPECT(s.steps == 300 && !s.is_rotating, "after abs: steps %d rotating %d", s.steps,
	       s.is_rotating);
	EXPECT(coils_idle(X_FIRST_LINE), "coils not idle after the move");
	gpio_line(X_FIRST_LINE, &after);
	/* The position alone could advance without driving the coils. The write count shows that the
	   line really switched; if it cannot be read, both counts stay 0 and this fails. */
	EXPECT(after > before + 100, "line A written %u times for 300 steps", after - before);
	EXPECT(act(fd, MOTOR_ACTION_ABS, MOTOR_FLAG_WAIT, 0, 0) == 0, "abs 0");
	EXPECT(get_status(fd).steps == 0, "back at 0");
	close(fd);
}

static void check_stop(void)
{
	int fd = open_axis(MOTOR_X_DEVICE);
	struct motor_status s;

	/* The target is far enough away that the stop below arrives in mid-motion. */
	EXPECT(act(fd, MOTOR_ACTION_ABS, 0, 0, 20000) == 0, "abs 20000");
	EXPECT(wait_moving(fd, 30), "not moving");
	EXPECT(act(fd, MOTOR_ACTION_STOP, 0, 0, 0) == 0, "stop");
	/* Read once without polling: the stop must not return before the axis is at rest. */
	s = get_status(fd);
	EXPECT(!s.is_rotating && s.steps > 30 && s.steps < 20000,
	       "after stop: steps %d rotating %d", s.steps, s.is_rotating);
	EXPECT(coils_idle(X_FIRST_LINE), "coils not idle after the stop");
	EXPECT(act(fd, MOTOR_ACTION_ABS, MOTOR_FLAG_WAIT, 0, 0) == 0, "abs 0");
	close(fd);
}

static void check_relative(void)
{
	int fd = open_axis(MOTOR_Y_DEVICE);

	EXPECT(act(fd, MOTOR_ACTION_ABS, MOTOR_FLAG_WAIT, 0, 50) == 0, "abs 50");
	EXPECT(act(fd, MOTOR_ACTION_REL, MOTOR_FLAG_WAIT, 0, 30) == 0, "rel 30");
	EXPECT(get_status(fd).steps == 80, "rel +30: %d", get_status(fd).steps);
	/* From 80 this would lead far below the range, so the target is cut to the user minimum 0.
	   With MOTOR_FLAG_PHY the same request goes on to the end stop at -11. */
	EXPECT(act(fd, MOTOR_ACTION_REL, MOTOR_FLAG_WAIT, 0, -30000) == 0, "rel -30000");
	EXPECT(get_status(fd).steps == 0, "clamped to 0: %d", get_status(fd).steps);
	EXPECT(act(fd, MOTOR_ACTION_REL, MOTOR_FLAG_WAIT | MOTOR_FLAG_PHY, 0, -30000) == 0, "phy");
	EXPECT(get_status(fd).steps == -11, "clamped to -11: %d", get_status(fd).steps);
	/* -11 + 5 = -6 still lies outside the user range; clamping would have moved the axis to 0
	   instead. */
	EXPECT(act(fd, MOTOR_ACTION_REL, MOTOR_FLAG_WAIT | MOTOR_FLAG_NO_CLAMP, 0, 5) == 0, "nc");
	EXPECT(get_status(fd).steps == -6, "unclamped: %d", get_status(fd).steps);
	close(fd);
}

static void check_limits(void)
{
	int fd = open_axis(MOTOR_Y_DEVICE);

	EXPECT(set_limit(fd, 80, 20) == -EINVAL, "inverted limits accepted");
	EXPECT(set_limit(fd, 20, 80) == 0, "limits 20..80");
	/* The value picks the end: 1 the upper, 0 the lower. With limits set, the ends are 80 and 20
	   instead of 113 and 0. */
	EXPECT(act(fd, MOTOR_ACTION_TO_END, MOTOR_FLAG_WAIT, 0, 1) == 0, "to upper end");
	EXPECT(get_status(fd).steps == 80, "upper end %d", get_status(fd).steps);
	EXPECT(act(fd, MOTOR_ACTION_TO_END, MOTOR_FLAG_WAIT, 0, 0) == 0, "to lower end");
	EXPECT(get_status(fd).steps == 20, "lower end %d", get_status(fd).steps);
	/* Equal bounds remove the limits whatever their value, so the next move reaches 113 and not 7. */
	EXPECT(set_limit(fd, 7, 7) == 0, "clear limits");
	EXPECT(act(fd, MOTOR_ACTION_TO_END, MOTOR_FLAG_WAIT, 0, 1) == 0, "to upper end");
	EXPECT(get_status(fd).steps == 113, "upper end after clearing %d", get_status(fd).steps);
	close(fd);
}

static void check_calibration(void)
{
	int fd = open_axis(MOTOR_Y_DEVICE);
	struct motor_status s;

	/* Started without waiting, so that the requests below arrive while the calibration runs; each
	   must give -EBUSY. */
	EXPECT(act(fd, MOTOR_ACTION_CALIBRATE_SWEEP, 0, 0, 1) == 0, "sweep");
	EXPECT(get_status(fd).is_calibrating == 1, "not calibrating");
	EXPECT(act(fd, MOTOR_ACTION_STOP, 0, 0, 0) == -EBUSY, "stop during calibration");
	EXPECT(act(fd, MOTOR_ACTION_ABS, 0, 0, 10) == -EBUSY, "move during calibration");
	EXPECT(act(fd, MOTOR_ACTION_CALIBRATE_STAY, 0, 0, 1) == -EBUSY, "second calibration");
	EXPECT(wait_calibrated(fd), "calibration did not end");
	s = get_status(fd);
	/* A sweep with sense 1 finishes at the lower stop, -11, while the stay below with the same
	   sense finishes at the upper one, 125. */
	EXPECT(s.steps == -11 && !s.is_rotating, "after sweep: steps %d", s.steps);

	EXPECT(act(fd, MOTOR_ACTION_CALIBRATE_STAY, MOTOR_FLAG_WAIT, 0, 1) == 0, "stay");
	s = get_status(fd);
	EXPECT(s.steps == 125 && !s.is_calibrating, "after stay: steps %d", s.steps);
	EXPECT(coils_idle(Y_FIRST_LINE), "coils not idle after calibrating");
	EXPECT(act(fd, MOTOR_ACTION_CALIBRATE_SWEEP, 0, 0, 0) == -EINVAL, "sense 0");
	/* The stay left the axis at 125, outside the user range; this brings it back to 0. */
	EXPECT(act(fd, MOTOR_ACTION_ABS, MOTOR_FLAG_WAIT, 0, 0) == 0, "abs 0");
	close(fd);
}

static void check_unknown_action(void)
{
	static const int32_t types[] = { 6, -1 };
	static const char *const messages[] = { "motor_action unknown type:6!",
						"motor_action unknown type:-1!" };
	int fd = open_axis(MOTOR_X_DEVICE);
	size_t i;

	for (i = 0; i < 2; i++) {
		/* Opened anew for each type, so the count covers only the message of this one action. */
		int log = kmsg_from_now();

		EXPECT(act(fd, types[i], 0, 0, 0) == -EINVAL, "type %d", types[i]);
		EXPECT(kmsg_count(log, messages[i]) == 1, "no \"%s\"", messages[i]);
		close(log);
	}
	close(fd);
}

static void check_bad_pointer(void)
{
	int fd = open_axis(MOTOR_X_DEVICE);
	/* An address in the lowest page, which is normally not mapped, so the driver's copy fails. It
	   is not null, so a mere null test would not catch it. */
	void *bad = (void *)16;

	EXPECT(motor_ioctl(fd, MOTOR_IOC_GET_INFO, bad) == -EFAULT, "GET_INFO");
	EXPECT(motor_ioctl(fd, MOTOR_IOC_GET_STATUS, bad) == -EFAULT, "GET_STATUS");
	EXPECT(motor_ioctl(fd, MOTOR_IOC_SET_LIMIT, bad) == -EFAULT, "SET_LIMIT");
	EXPECT(motor_ioctl(fd, MOTOR_IOC_ACTION, bad) == -EFAULT, "ACTION");
	EXPECT(!get_status(fd).is_rotating, "moving after a bad action");
	close(fd);
}

struct malformed_command {
	unsigned long cmd;
	const char *message;
};

/* Each command is wrong in one part: number 5 follows the last valid one, 4; type DF stands where
   DE belongs; and C0 marks both read and write, where the action command is write only. */
static void check_malformed_commands(void)
{
	/* The VFS reports the driver's -ENOIOCTLCMD as ENOTTY to user space. */
	static const struct malformed_command cases[] = {
		{ 0x0000DE05ul, "gpio motors cmd NR error!" },
		{ 0x4010DF03ul, "gpio motors cmd type error!" },
		{ 0xC010DE03ul, "unsupported gpio motors cmd" },
	};
	uint8_t buf[16] = { 0 };
	int fd = open_axis(MOTOR_X_DEVICE);
	size_t i;

	for (i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		int log = kmsg_from_now();

		EXPECT(motor_ioctl(fd, cases[i].cmd, buf) == -ENOTTY, "0x%08lX: %s", cases[i].cmd,
		       strerror(errno));
		EXPECT(kmsg_count(log, cases[i].message) == 1, "0x%08lX: no \"%s\"", cases[i].cmd,
		       cases[i].message);
		close(log);
	}
	close(fd);
}

static void check_open_for_writing(void)
{
	static const int modes[] = { O_RDWR, O_WRONLY };
	size_t i;

	for (i = 0; i < 2; i++) {
		/* The message comes from the open itself, so the log must be positioned before it. */
		int log = kmsg_from_now();
		int fd = open(MOTOR_Y_DEVICE, modes[i]);

		EXPECT(fd < 0 && errno == EACCES, "open mode %d: fd %d %s", modes[i], fd,
		       strerror(errno));
		EXPECT(kmsg_count(log, "You can't open the RO devices RW!") == 1, "no message");
		close(log);
	}
}

static void check_dump(void)
{
	int fd = open_axis(MOTOR_X_DEVICE);
	int log = kmsg_from_now();

	/* The command takes no argument and returns no data; its result can only be seen in the kernel
	   log. */
	EXPECT(motor_ioctl(fd, MOTOR_IOC_DUMP, NULL) == 0, "DUMP");
	EXPECT(kmsg_count(log, "model: name:24BYJ48_64 phase:4 teeth:8 r_ration:64 r_ration_div:1 "
			       "beats:8 start_freq:500 response_freq:1000") == 1,
	       "no model line");
	close(log);
	close(fd);
}

/* Leaves a long move running for the script to unload under. */
static void check_start_long_move(void)
{
	int fd = open_axis(MOTOR_X_DEVICE);

	EXPECT(act(fd, MOTOR_ACTION_ABS, 0, 0, 20000) == 0, "abs 20000");
	/* Returns only once the axis is really under way; closing the descriptor does not end the
	   move. */
	EXPECT(wait_moving(fd, 10), "not moving");
	close(fd);
}

static void check_start_calibration(void)
{
	int fd = open_axis(MOTOR_Y_DEVICE);

	EXPECT(act(fd, MOTOR_ACTION_CALIBRATE_SWEEP, 0, 0, 1) == 0, "sweep");
	EXPECT(wait_moving(fd, -1000), "not moving");
	close(fd);
}

/*
 * Commands handed over while the tick ends the motion before them, on both
 * axes at once from threads of their own, with a third thread reading status
 * all the while. A waiting move must return at its target, whenever it was
 * handed over: a tick ending the previous motion in the middle of the
 * hand-off would drop the new motion's flag and let the wait return at once.
 *
 * The tick runs on the CPU that started the axis's timer, the one whose
 * rotate work ran the motion, which is where the move was handed over: each
 * commander hands the first move over from one CPU and the second from the
 * other, so that on more than one CPU the second meets the tick running
 * beside it and only the command lock keeps the two apart. The tick ending a
 * motion writes the four coils between looking for a command and dropping
 * the flag; the GPIO stand-in's writes take HANDOFF_WRITE_DELAY_US each
 * meanwhile, and the second hand-off is aimed at that window, one step
 * period (as measured between the first move's last two steps) after the
 * last step, so that a hand-off the tick does not keep out lands inside it
 * many times within the run.
 */
#define HANDOFF_SECONDS 8
#define HANDOFF_WRITE_DELAY_US 100
#define HANDOFF_MIN_ROUNDS 50
#define GPIO_STUB_WRITE_DELAY "/sys/module/gpio_stub/parameters/write_delay_us"

struct handoff_axis {
	const char *path;
	int16_t low;
	int16_t high;
	int tick_cpu;	/* where the first move is handed over; -1: anywhere */
	int caller_cpu; /* where the second one is */
	long rounds;
	long early; /* waits that returned away from their target */
	long errors;
};

static volatile int handoff_done;

static long monotonic_us(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000000L + ts.tv_nsec / 1000;
}

static void spin_until_us(long when)
{
	while (monotonic_us() < when) {
	}
}

/* Moves the calling thread to one CPU; -1 leaves it where it is. */
static int run_on_cpu(int cpu)
{
	cpu_set_t set;

	if (cpu < 0)
		return 0;
	CPU_ZERO(&set);
	CPU_SET(cpu, &set);
	return pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

static int set_write_delay(unsigned us)
{
	FILE *f = fopen(GPIO_STUB_WRITE_DELAY, "w");
	int ok;

	if (!f)
		return 0;
	ok = fprintf(f, "%u\n", us) > 0;
	return fclose(f) == 0 && ok;
}

/* Polls until the axis is at `target`: the time it got there, and in
 * *period the time between its last two steps when both were seen. */
static long wait_for_step(int fd, int16_t target, long *period)
{
	int16_t last = get_status(fd).steps;
	long changed = 0;
	long before = 0;

	*period = 0;
	while (last != target && !handoff_done) {
		int16_t now = get_status(fd).steps;

		if (now == last) {
			spin_until_us(monotonic_us() + 20);
			continue;
		}
		before = changed;
		changed = monotonic_us();
		last = now;
	}
	if (before)
		*period = changed - before;
	return changed ? changed : monotonic_us();
}

static void *handoff_commander(void *arg)
{
	struct handoff_axis *a = arg;
	int fd = open_axis(a->path);
	unsigned seed = (unsigned)monotonic_us();
	int16_t at = a->low;
	long period = 10000; /* until measured: the ramp's first rate, 100 Hz */

	if (act(fd, MOTOR_ACTION_ABS, MOTOR_FLAG_WAIT, 0, at) != 0)
		a->errors++;
	while (!handoff_done) {
		/* A motion of 2 or 3 steps, then the next one handed over
		 * around the tick that ends it. */
		int16_t first = (int16_t)(at + 2 + (int16_t)(rand_r(&seed) % 2));
		int16_t second = first < a->high - 4 ? (int16_t)(first + 1) : a->low;
		long spread = 8 * HANDOFF_WRITE_DELAY_US;
		struct motor_status st;
		long seen, measured;

		if (run_on_cpu(a->tick_cpu) != 0 || act(fd, MOTOR_ACTION_ABS, 0, 0, first) != 0)
			a->errors++;
		if (run_on_cpu(a->caller_cpu) != 0)
			a->errors++;
		seen = wait_for_step(fd, first, &measured);
		if (measured > 0)
			period = measured;
		spin_until_us(seen + period - spread / 4 + (long)(rand_r(&seed) % spread));
		if (act(fd, MOTOR_ACTION_ABS, MOTOR_FLAG_WAIT, 0, second) != 0)
			a->errors++;
		st = get_status(fd);
		if (st.steps != second || st.is_rotating) {
			a->early++;
			while (get_status(fd).is_rotating)
				sleep_ms(1);
		}
		at = get_status(fd).steps;
		a->rounds++;
	}
	/* Leave the axis at rest, its lines released, as the next checks expect. */
	if (act(fd, MOTOR_ACTION_ABS, MOTOR_FLAG_WAIT, 0, a->low) != 0)
		a->errors++;
	close(fd);
	return NULL;
}

static void *handoff_reader(void *arg)
{
	int x = open_axis(MOTOR_X_DEVICE);
	int y = open_axis(MOTOR_Y_DEVICE);

	(void)arg;
	while (!handoff_done) {
		get_status(x);
		get_status(y);
	}
	close(x);
	close(y);
	return NULL;
}

static void check_command_handoff(void)
{
	struct handoff_axis axes[2] = {
		{ MOTOR_X_DEVICE, 0, 200, -1, -1, 0, 0, 0 },
		{ MOTOR_Y_DEVICE, 0, 113, -1, -1, 0, 0, 0 },
	};
	long cpus = sysconf(_SC_NPROCESSORS_ONLN);
	pthread_t commanders[2], reader;
	int slowed;
	int i;

	/* Each axis ticks on a CPU of its own and is commanded from the other. */
	for (i = 0; i < 2 && cpus >= 2; i++) {
		axes[i].tick_cpu = i;
		axes[i].caller_cpu = 1 - i;
	}
	slowed = set_write_delay(HANDOFF_WRITE_DELAY_US);
	handoff_done = 0;
	for (i = 0; i < 2; i++)
		pthread_create(&commanders[i], NULL, handoff_commander, &axes[i]);
	pthread_create(&reader, NULL, handoff_reader, NULL);
	sleep(HANDOFF_SECONDS);
	handoff_done = 1;
	for (i = 0; i < 2; i++)
		pthread_join(commanders[i], NULL);
	pthread_join(reader, NULL);
	/* A wait returns as the motion ends; the rotate work lets go of the
	 * coil lines just after, and the next check takes one of them. */
	sleep_ms(200);
	set_write_delay(0);
	printf("  %ld CPUs, coil writes of %d us\n", cpus, slowed ? HANDOFF_WRITE_DELAY_US : 0);
	for (i = 0; i < 2; i++)
		printf("  %s: %ld hand-offs, %ld waits returned early, %ld refused\n", axes[i].path,
		       axes[i].rounds, axes[i].early, axes[i].errors);
	EXPECT(slowed, "could not slow the GPIO stand-in's writes (%s)", GPIO_STUB_WRITE_DELAY);
	for (i = 0; i < 2; i++) {
		EXPECT(axes[i].rounds >= HANDOFF_MIN_ROUNDS, "%s: only %ld rounds", axes[i].path,
		       axes[i].rounds);
		EXPECT(axes[i].early == 0 && axes[i].errors == 0, "%s: the hand-off raced the tick",
		       axes[i].path);
	}
}

struct named_check {
	const char *name;
	void (*run)(void);
};

static const struct named_check checks[] = {
	{ "command-values", check_command_values },
	{ "info", check_info },
	{ "status-after-load", check_status_after_load },
	{ "abs-wait", check_abs_wait },
	{ "stop", check_stop },
	{ "relative", check_relative },
	{ "limits", check_limits },
	{ "calibration", check_calibration },
	{ "unknown-action", check_unknown_action },
	{ "bad-pointer", check_bad_pointer },
	{ "malformed-commands", check_malformed_commands },
	{ "open-for-writing", check_open_for_writing },
	{ "dump", check_dump },
	{ "start-long-move", check_start_long_move },
	{ "start-calibration", check_start_calibration },
	{ "command-handoff", check_command_handoff },
};

int main(int argc, char **argv)
{
	int i;

	/* Output to a pipe or file would otherwise be held back in blocks; line buffering lets each
	   result appear as soon as it is printed. */
	setvbuf(stdout, NULL, _IOLBF, 0);
	for (i = 1; i < argc; i++) {
		size_t k;
		int found = 0;

		for (k = 0; k < sizeof(checks) / sizeof(checks[0]); k++) {
			if (strcmp(checks[k].name, argv[i]) == 0) {
				/* Checks return nothing, so a changed count is the sign that this one failed. */
				int before = failures;

				checks[k].run();
				printf("%s %s\n", failures == before ? "ok" : "FAIL", argv[i]);
				found = 1;
			}
		}
		if (!found) {
			/* A misspelt name counts as a failure, so a check cannot drop out of the run
			   unnoticed. */
			printf("FAIL unknown check %s\n", argv[i]);
			failures++;
		}
	}
	return failures ? 1 : 0;
}
