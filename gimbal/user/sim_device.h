/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/*
 * The motor module's control interface without a kernel, for C programs that
 * drive "/dev/x-motor" and "/dev/y-motor" and must also run where the module
 * is not loaded: the module is loaded in this process (the same core, its
 * load sequence and its ioctl dispatcher), its axis timers tick in real time
 * on threads of their own, and every ioctl record goes through the module's
 * character-device logic. The motion of each axis is recorded for a plot.
 *
 * Axes are numbered by their minor: 0 is "x-motor" (pan), 1 "y-motor" (tilt).
 * Calls may come from any thread; load and unload from one at a time.
 */
#ifndef GIMBAL_USER_SIM_DEVICE_H
#define GIMBAL_USER_SIM_DEVICE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the module with the parameters of a file of NAME=VALUE lines (the
 * words insmod would be given; '#' starts a comment line). The driver's log
 * lines go to standard error. 0, or -1 with the reason on standard error
 * (already loaded, a bad parameter, or a load the module refused). */
int gimbal_sim_load(const char *params_path);

/* 1 when the module is loaded and registered this axis, else 0. */
int gimbal_sim_has_axis(int axis);

/* One ioctl on the axis's device, opened read-only at load: 0 or the
 * module's negative error number; -ENODEV for an axis that is not there,
 * -EFAULT for a record address that is not (NULL). */
long gimbal_sim_ioctl(int axis, unsigned int cmd, void *arg);

/* Unloads the module: lets a calibration finish and stops a motion first.
 * The recorded motion stays for gimbal_sim_write_plot. */
void gimbal_sim_unload(void);

/* Writes the recorded motion of every axis, from the load on, as an SVG of
 * position and step rate over time with the actions marked. 0 or -1. */
int gimbal_sim_write_plot(const char *path, const char *title);

#ifdef __cplusplus
}
#endif

#endif
