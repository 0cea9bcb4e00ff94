// SPDX-License-Identifier: GPL-2.0
/*
 * The forty module parameters, twenty per axis, straight over the core's
 * parameter records. They are read once, while the module loads.
 */
#include <linux/module.h>
#include <linux/moduleparam.h>

#include "gimbal/core/motor.h"

#define MOTOR_AXIS_PARAMS(AXIS, i)                                                             \
	module_param_named(CONFIG_##AXIS##_MOTOR_SUPPORT, g_motor_params[i].support, int, 0644); \
	module_param_named(CONFIG_##AXIS##_MOTOR_INTERFACE, g_motor_params[i].interface, int, 0644); \
	module_param_named(CONFIG_##AXIS##_MOTOR_MODEL, g_motor_params[i].model, charp, 0644); \
	module_param_named(CONFIG_##AXIS##_MOTOR_GPIO_A, g_motor_params[i].gpio_a, int, 0644); \
	module_param_named(CONFIG_##AXIS##_MOTOR_GPIO_B, g_motor_params[i].gpio_b, int, 0644); \
	module_param_named(CONFIG_##AXIS##_MOTOR_GPIO_C, g_motor_params[i].gpio_c, int, 0644); \
	module_param_named(CONFIG_##AXIS##_MOTOR_GPIO_D, g_motor_params[i].gpio_d, int, 0644); \
	module_param_named(CONFIG_##AXIS##_MOTOR_GPIO_OPP, g_motor_params[i].gpio_opp, int, 0644); \
	module_param_named(CONFIG_##AXIS##_MOTOR_MAX_SPEED, g_motor_params[i].max_speed, ushort, 0644); \
	module_param_named(CONFIG_##AXIS##_MOTOR_DIRECTION, g_motor_params[i].direction, int, 0644); \
	module_param_named(CONFIG_##AXIS##_MOTOR_FORWARD_DIRECTION, g_motor_params[i].forward_direction, int, 0644); \
	module_param_named(CONFIG_##AXIS##_MOTOR_START_ANGLE, g_motor_params[i].start_angle, short, 0644); \
	module_param_named(CONFIG_##AXIS##_MOTOR_END_ANGLE, g_motor_params[i].end_angle, short, 0644); \
	module_param_named(CONFIG_##AXIS##_MOTOR_PHY_START_ANGLE, g_motor_params[i].phy_start_angle, short, 0644); \
	module_param_named(CONFIG_##AXIS##_MOTOR_PHY_END_ANGLE, g_motor_params[i].phy_end_angle, short, 0644); \
	module_param_named(CONFIG_##AXIS##_MOTOR_CONSTRUCT_MASTER_TEETH, g_motor_params[i].construct_master_teeth, ushort, 0644); \
	module_param_named(CONFIG_##AXIS##_MOTOR_CONSTRUCT_SLAVE_TEETH, g_motor_params[i].construct_slave_teeth, ushort, 0644); \
	module_param_named(CONFIG_##AXIS##_MOTOR_ACC_AND_DEC_DISABLE, g_motor_params[i].acc_and_dec_disable, int, 0644); \
	module_param_named(CONFIG_##AXIS##_MOTOR_BACKLASH_STEPS, g_motor_params[i].backlash_steps, ushort, 0644); \
	module_param_named(CONFIG_##AXIS##_MOTOR_PWM_SET, g_motor_params[i].pwm_set, int, 0644)

/* CONFIG_X_MOTOR_* configure the pan axis, CONFIG_Y_MOTOR_* the tilt axis. */
MOTOR_AXIS_PARAMS(X, MOTOR_AXIS_X);
MOTOR_AXIS_PARAMS(Y, MOTOR_AXIS_Y);
