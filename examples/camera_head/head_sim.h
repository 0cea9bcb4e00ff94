/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* head_sim.h: the simulated motor module as the camera-head service loads
 * it. The simulation is C++ inside and brings the C++ runtime with it, so it
 * lives in a module of its own (HEAD_SIM_MODULE, beside the service's
 * executable) that the service loads only where the devices are absent: on
 * the camera the service runs without it. The module exports one table. */
#ifndef HEAD_SIM_H
#define HEAD_SIM_H

#define HEAD_SIM_MODULE "camera_head_sim.so"
#define HEAD_SIM_SYMBOL "camera_head_sim"

/* gimbal/user/sim_device.h, one entry per call. */
typedef struct head_sim_ops {
    int (*load)(const char *params_path);
    long (*ioctl)(int axis, unsigned int cmd, void *arg);
    void (*unload)(void);
    int (*write_plot)(const char *path, const char *title);
} head_sim_ops;

#endif
