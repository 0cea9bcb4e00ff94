/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/*
 * The twenty module parameters of one axis, one line each: the list that
 * makes the fields of struct motor_params, their defaults, the name table of
 * the text setter and the kernel's module_param_named() declarations.
 * Adding a parameter is adding a line here.
 *
 * X(ARG, SUFFIX, field, type, default): the module parameter is
 * "CONFIG_X_MOTOR_" or "CONFIG_Y_MOTOR_" followed by SUFFIX; type is the
 * kernel parameter type (int, charp, ushort, short); ARG is passed through
 * for the user of the list (the axis letter, for instance).
 */
#ifndef GIMBAL_CORE_PARAM_LIST_H
#define GIMBAL_CORE_PARAM_LIST_H

#define MOTOR_PARAM_LIST(X, ARG) \
	X(ARG, SUPPORT, support, int, 1) \
	X(ARG, INTERFACE, interface, int, 0) \
	X(ARG, MODEL, model, charp, 0) \
	X(ARG, GPIO_A, gpio_a, int, 0) \
	X(ARG, GPIO_B, gpio_b, int, 0) \
	X(ARG, GPIO_C, gpio_c, int, 0) \
	X(ARG, GPIO_D, gpio_d, int, 0) \
	X(ARG, GPIO_OPP, gpio_opp, int, 0) \
	X(ARG, MAX_SPEED, max_speed, ushort, 0) \
	X(ARG, DIRECTION, direction, int, 0) \
	X(ARG, FORWARD_DIRECTION, forward_direction, int, 1) \
	X(ARG, START_ANGLE, start_angle, short, 0) \
	X(ARG, END_ANGLE, end_angle, short, 0) \
	X(ARG, PHY_START_ANGLE, phy_start_angle, short, 0) \
	X(ARG, PHY_END_ANGLE, phy_end_angle, short, 0) \
	X(ARG, CONSTRUCT_MASTER_TEETH, construct_master_teeth, ushort, 0) \
	X(ARG, CONSTRUCT_SLAVE_TEETH, construct_slave_teeth, ushort, 0) \
	X(ARG, ACC_AND_DEC_DISABLE, acc_and_dec_disable, int, 0) \
	X(ARG, BACKLASH_STEPS, backlash_steps, ushort, 0) \
	X(ARG, PWM_SET, pwm_set, int, 0)

/* C type and kind of each kernel parameter type. */
#define MOTOR_PARAM_CTYPE_int int
#define MOTOR_PARAM_CTYPE_charp char *
#define MOTOR_PARAM_CTYPE_ushort unsigned short
#define MOTOR_PARAM_CTYPE_short short
#define MOTOR_PARAM_KIND_int MOTOR_PARAM_INT
#define MOTOR_PARAM_KIND_charp MOTOR_PARAM_CHARP
#define MOTOR_PARAM_KIND_ushort MOTOR_PARAM_USHORT
#define MOTOR_PARAM_KIND_short MOTOR_PARAM_SHORT

#endif
