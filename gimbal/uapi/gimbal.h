/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: (GPL-2.0-only WITH Linux-syscall-note) OR MIT */
/*
 * Control interface of the pan/tilt motor driver: the one definition of its
 * command values, action types, flags and 16-byte records, shared by the
 * kernel module, the motor core and user-space callers.
 *
 * Each axis is a character device ("/dev/x-motor", "/dev/y-motor", major 151,
 * minor = axis id) that is opened read-only and driven with five ioctl
 * commands carrying 16-byte little-endian records.
 */
#ifndef GIMBAL_UAPI_GIMBAL_H
#define GIMBAL_UAPI_GIMBAL_H

#ifdef __KERNEL__
#include <linux/stddef.h>
#include <linux/types.h>
#else
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Fixed major of both axes (the module would ask for one if it were 0). */
#define MOTOR_MAJOR 151
#define MOTOR_X_DEVICE "/dev/x-motor"
#define MOTOR_Y_DEVICE "/dev/y-motor"

/* ioctl type byte 0xDE; values as the Linux encoding gives them. */
#define MOTOR_IOC_TYPE 0xDE
#define MOTOR_IOC_GET_INFO 0x8010DE00u	 /* to user, struct motor_info */
#define MOTOR_IOC_GET_STATUS 0x8010DE01u /* to user, struct motor_status */
#define MOTOR_IOC_SET_LIMIT 0x4010DE02u	 /* from user, struct motor_limit */
#define MOTOR_IOC_ACTION 0x4010DE03u	 /* from user, struct motor_action */
#define MOTOR_IOC_DUMP 0x0000DE04u	 /* axis state to the kernel log */
#define MOTOR_IOC_MAXNR 4		 /* highest command number */
#define MOTOR_RECORD_SIZE 16		 /* every record, in bytes */

/* motor_action.type */
#define MOTOR_ACTION_TO_END 0 /* value's low byte: sense */
#define MOTOR_ACTION_ABS 1    /* value: position in steps */
#define MOTOR_ACTION_REL 2    /* value: distance in steps */
#define MOTOR_ACTION_STOP 3
#define MOTOR_ACTION_CALIBRATE_SWEEP 4 /* value's low byte: sense */
#define MOTOR_ACTION_CALIBRATE_STAY 5  /* value's low byte: sense */

/* motor_action.flags */
#define MOTOR_FLAG_WAIT 1     /* return when the motion or calibration has ended */
#define MOTOR_FLAG_PHY 2      /* bound by the end stops instead of the user range */
#define MOTOR_FLAG_NO_CLAMP 4 /* relative move: no bound at all */

/* Axis geometry. Angles in degrees, positions in motor steps. */
struct motor_info {
	uint16_t angle_range; /* end_angle - start_angle */
	uint16_t max_speed;   /* tenths of a degree per second */
	uint16_t max_steps;   /* steps of the user range 0 .. max_steps */
	int16_t phy_min_steps;
	int16_t phy_max_steps;
	int16_t step0_angle;	  /* angle at step position 0 */
	int8_t forward_direction; /* 1: positions grow from start toward end angle */
	uint8_t reserved[3];
};

struct motor_status {
	int16_t steps; /* current position */
	int16_t speed; /* of the command last taken */
	int8_t is_rotating;
	int8_t is_calibrating;
	int8_t direction; /* +1 or -1 */
	uint8_t reserved[9];
};

struct motor_limit {
	int16_t min;
	int16_t max;
	uint8_t reserved[12];
};

struct motor_action {
	int32_t type;  /* MOTOR_ACTION_* */
	int32_t flags; /* MOTOR_FLAG_* */
	int16_t speed; /* tenths of a degree per second; 0: full speed */
	int16_t value; /* position, distance, or sense in the low byte */
	uint8_t reserved[4];
};

/* The records are wire format: pin their layout at compile time. */
#if (defined(__cplusplus) && __cplusplus >= 201103L)
#define MOTOR_UAPI_CHECK(name, cond) static_assert(cond, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define MOTOR_UAPI_CHECK(name, cond) _Static_assert(cond, #name)
#else
#define MOTOR_UAPI_CHECK(name, cond) typedef char motor_uapi_check_##name[(cond) ? 1 : -1]
#endif

MOTOR_UAPI_CHECK(info_size, sizeof(struct motor_info) == MOTOR_RECORD_SIZE);
MOTOR_UAPI_CHECK(info_max_speed, offsetof(struct motor_info, max_speed) == 2);
MOTOR_UAPI_CHECK(info_max_steps, offsetof(struct motor_info, max_steps) == 4);
MOTOR_UAPI_CHECK(info_phy_min, offsetof(struct motor_info, phy_min_steps) == 6);
MOTOR_UAPI_CHECK(info_phy_max, offsetof(struct motor_info, phy_max_steps) == 8);
MOTOR_UAPI_CHECK(info_step0, offsetof(struct motor_info, step0_angle) == 10);
MOTOR_UAPI_CHECK(info_forward, offsetof(struct motor_info, forward_direction) == 12);
MOTOR_UAPI_CHECK(status_size, sizeof(struct motor_status) == MOTOR_RECORD_SIZE);
MOTOR_UAPI_CHECK(status_speed, offsetof(struct motor_status, speed) == 2);
MOTOR_UAPI_CHECK(status_rotating, offsetof(struct motor_status, is_rotating) == 4);
MOTOR_UAPI_CHECK(status_calibrating, offsetof(struct motor_status, is_calibrating) == 5);
MOTOR_UAPI_CHECK(status_direction, offsetof(struct motor_status, direction) == 6);
MOTOR_UAPI_CHECK(limit_size, sizeof(struct motor_limit) == MOTOR_RECORD_SIZE);
MOTOR_UAPI_CHECK(limit_max, offsetof(struct motor_limit, max) == 2);
MOTOR_UAPI_CHECK(action_size, sizeof(struct motor_action) == MOTOR_RECORD_SIZE);
MOTOR_UAPI_CHECK(action_flags, offsetof(struct motor_action, flags) == 4);
MOTOR_UAPI_CHECK(action_speed, offsetof(struct motor_action, speed) == 8);
MOTOR_UAPI_CHECK(action_value, offsetof(struct motor_action, value) == 10);

#undef MOTOR_UAPI_CHECK

/* What an ioctl fails with (errno after ioctl() returned -1), one row per
 * error: name, what it means. */
#define MOTOR_ERROR_MAP(X) \
	X(EINVAL, "a position or limits out of range, an unknown action type, a sense of 0") \
	X(EFAULT, "the record could not be copied") \
	X(EACCES, "the device was opened for writing") \
	X(EBUSY, "a calibration of the axis runs") \
	X(ENOTTY, "a request of another type, or a number past MOTOR_IOC_MAXNR")

#ifndef __KERNEL__
/* The name of an error ("EINVAL") given as errno or as its negative, or
 * null for one the driver does not return. */
static inline const char *motor_error_name(int err)
{
#define MOTOR_ERROR_NAME(name, text) \
	if (err == (name) || err == -(name)) \
		return #name;
	MOTOR_ERROR_MAP(MOTOR_ERROR_NAME)
#undef MOTOR_ERROR_NAME
	return 0;
}
#endif

#ifdef __cplusplus
}
#endif

#endif
