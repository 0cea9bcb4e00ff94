/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* The module that carries the simulated motor module for the camera-head
 * service (head_sim.h). */
#include <gimbal/user/sim_device.h>

#include "head_sim.h"

__attribute__((visibility("default"))) const head_sim_ops camera_head_sim = {
    gimbal_sim_load,
    gimbal_sim_ioctl,
    gimbal_sim_unload,
    gimbal_sim_write_plot,
};
