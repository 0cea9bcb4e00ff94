/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The forty module parameters, twenty per axis, straight over the core's
 * parameter records. They are read once, while the module loads.
 */
#include <linux/module.h>
#include <linux/moduleparam.h>

#include "gimbal/core/motor.h"

#define MOTOR_MODULE_PARAM(AXIS, suffix, field, type, def) \
	module_param_named(CONFIG_##AXIS##_MOTOR_##suffix, \
			   g_motor_params[MOTOR_AXIS_##AXIS].field, type, 0644);

/* CONFIG_X_MOTOR_* configure the pan axis, CONFIG_Y_MOTOR_* the tilt axis. */
MOTOR_PARAM_LIST(MOTOR_MODULE_PARAM, X)
MOTOR_PARAM_LIST(MOTOR_MODULE_PARAM, Y)
