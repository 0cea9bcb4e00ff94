/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* head_axes.h: the pan and tilt axes of the camera head, on the motor
 * module's devices or, where the module is not loaded, on the module
 * simulated in this process. Angles in tenths of a degree. */
#ifndef HEAD_AXES_H
#define HEAD_AXES_H

#include <stdint.h>

#include "camera_head.h"

/* Opens "/dev/x-motor" and "/dev/y-motor" when either exists; otherwise
 * loads the simulated module with the parameters in sim_params (NULL: no
 * simulation). 0, or -1 with the reason on standard error. */
int head_axes_open(const char *sim_params);
/* 1 when the axes are the simulated module's. */
int head_axes_simulated(void);
/* Writes the simulated module's motion plot (gimbal_sim_write_plot): 0, or
 * -1 (no simulation, or the file failed). */
int head_axes_write_plot(const char *path, const char *title);
/* Closes the devices or unloads the simulated module (a motion is stopped,
 * a calibration finished first). */
void head_axes_close(void);

int head_axis_present(uint32_t axis);
const char *head_axis_name(uint32_t axis); /* "pan", "tilt" */
/* An ioctl of gimbal/uapi/gimbal.h on the axis: 0 or a negative errno. */
long head_axis_ioctl(uint32_t axis, unsigned int cmd, void *arg);
/* The axis's state for a head_status; a missing axis is all zero. */
void head_axis_read(uint32_t axis, head_axis_state *out);

/* Conversions by the axis's geometry. 0 with *steps set, or -EINVAL when
 * the result is no 16-bit step count. */
int head_axis_angle_to_position(uint32_t axis, int32_t angle, int16_t *steps);
int head_axis_angle_to_distance(uint32_t axis, int32_t angle, int16_t *steps);
int32_t head_axis_position_to_angle(uint32_t axis, int32_t steps);

#endif
