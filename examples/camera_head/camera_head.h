/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* camera_head.h: the bus interface of the camera-head service, shared by the
 * service and its clients.
 *
 * Every command is a head_command sent to the service's endpoint on the mid
 * of its kind; the service answers each with a head_reply to the sender. A
 * status request is answered with a head_status to the sender, and after
 * every motion the service publishes a head_status (seq 0) to everyone who
 * listens on HEAD_MID_STATUS. Angles are in tenths of a degree, speeds in
 * tenths of a degree per second (0: the axis's top speed). Records travel in
 * the host's byte order, like every bus payload. */
#ifndef CAMERA_HEAD_H
#define CAMERA_HEAD_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <gimbal/uapi/gimbal.h>

#define CAMERA_HEAD_ID 310u /* endpoint id of the service */

/* Commands, each a head_command answered by a head_reply. */
#define HEAD_MID_MOVE_ABS 4200u  /* value: the angle to go to */
#define HEAD_MID_MOVE_REL 4201u  /* value: the angle to go by */
#define HEAD_MID_STOP 4202u      /* ramps the axis down where it is */
#define HEAD_MID_CALIBRATE 4203u /* value: end stop to find, +1 upper, -1 lower */
/* A head_command (only seq counts), answered by a head_status. */
#define HEAD_MID_STATUS_REQUEST 4204u
/* Service to the sender of a command. */
#define HEAD_MID_REPLY 4205u
/* Service to a requester, and to every listener after each motion. */
#define HEAD_MID_STATUS 4206u

#define HEAD_AXIS_PAN 0u
#define HEAD_AXIS_TILT 1u
#define HEAD_AXES 2u

typedef struct head_command {
    uint32_t seq;  /* chosen by the client, echoed in the answer */
    uint32_t axis; /* HEAD_AXIS_PAN or HEAD_AXIS_TILT */
    int32_t value; /* see the mids */
    int32_t speed; /* moves only */
} head_command;

typedef struct head_reply {
    uint32_t seq;
    uint32_t axis;
    int32_t result; /* 0, or a negative error number (-EINVAL: out of range) */
} head_reply;

typedef struct head_axis_state {
    int32_t steps;     /* position in motor steps */
    int32_t angle;     /* position */
    int32_t min_angle; /* the user range */
    int32_t max_angle;
    uint8_t present; /* 0: this head has no such axis */
    uint8_t moving;
    uint8_t calibrating;
    uint8_t calibrated; /* a calibration has ended since the service started */
} head_axis_state;

typedef struct head_status {
    uint32_t seq; /* the request's; 0 when published after a motion */
    head_axis_state axis[HEAD_AXES];
} head_status;

/* An angle as text, "-5.0" or "252.3". */
#define HEAD_ANGLE_TEXT 16
static inline void head_format_angle(int32_t tenths, char out[HEAD_ANGLE_TEXT])
{
    uint32_t magnitude = tenths < 0 ? 0u - (uint32_t)tenths : (uint32_t)tenths;
    (void)snprintf(out, HEAD_ANGLE_TEXT, "%s%u.%u", tenths < 0 ? "-" : "", magnitude / 10u, magnitude % 10u);
}

/* Why a command was refused (a head_reply's negative result), as text:
 * "Invalid argument (EINVAL)", with the name gimbal.h gives the driver's
 * errors; the C library's text alone for the service's own ("No such
 * device": no such axis). */
#define HEAD_REFUSAL_TEXT 96
static inline void head_format_refusal(int32_t result, char out[HEAD_REFUSAL_TEXT])
{
    const char *name = motor_error_name(result);
    /* NOLINTBEGIN(concurrency-mt-unsafe): the service and its clients print from one thread */
    if (name)
        (void)snprintf(out, HEAD_REFUSAL_TEXT, "%s (%s)", strerror(-result), name);
    else
        (void)snprintf(out, HEAD_REFUSAL_TEXT, "%s", strerror(-result));
    /* NOLINTEND(concurrency-mt-unsafe) */
}

#endif
