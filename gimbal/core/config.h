/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/*
 * Motor models and axis configuration: what the parameters say an axis is,
 * in steps, and the conversions from degrees and speeds.
 */
#ifndef GIMBAL_CORE_CONFIG_H
#define GIMBAL_CORE_CONFIG_H

#include "gimbal/core/params.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MOTOR_NAME_LEN 16
#define MOTOR_DRIVE_BEATS 8

struct motor_model {
	char name[16];
	uint8_t phase;
	uint8_t beats;
	uint16_t teeth;
	uint16_t r_ration;
	uint16_t r_ration_div;
	uint16_t start_freq;
	uint16_t response_freq;
};

extern const struct motor_model g_motor_models[];
extern const unsigned int g_motor_model_count; /* 5 */

struct motor_hw;
struct motor_dev;

struct motor_config {
	char name[MOTOR_NAME_LEN];
	int32_t id;
	const char *model_name;
	const struct motor_model *model;
	int16_t phy_start_angle;
	int16_t phy_end_angle;
	int16_t phy_min_steps;
	int16_t phy_max_steps;
	uint16_t master_teeth;
	uint16_t slave_teeth;
	uint16_t max_backlash;
	uint16_t positive_backlash; /* shared with the tick: GIMBAL_LOAD/STORE */
	int32_t acc_and_dec_disable;
	int32_t interface;
	struct motor_hw *hw;
	uint16_t drive_beats;
	uint16_t max_steps;
	uint16_t max_speed;
	int16_t start_angle;
	int16_t end_angle;
	int16_t step0_angle;
	int16_t limit_min;
	int16_t limit_max;
	int8_t phase_direction;
	int8_t forward_direction;
};

extern struct motor_config g_motor_configs[MOTOR_AXIS_COUNT];

/**
 * motor_config_load() - copy the parameters into the axis configurations
 *
 * Clears g_motor_configs[] and fills each supported axis from
 * g_motor_params[] with its name ("x-motor", "y-motor"); an axis whose
 * support flag is clear stays zero.
 */
void motor_config_load(void);

/**
 * motor_model_find() - look a motor model up by name
 * @name: the model name, e.g. "24BYJ48_64"; may be NULL
 *
 * Return: the model, or NULL when none has that name.
 */
const struct motor_model *motor_model_find(const char *name);

/**
 * motor_config_derive() - check an axis configuration and derive its steps
 * @config: a configuration filled by motor_config_load()
 *
 * Looks the model up, checks the angles (the user range inside the end
 * stops, its start not above its end) and computes the step positions of
 * the end stops, max_steps, step0_angle and the initial limits.
 *
 * Return: 0, or -1 after logging what was wrong and that the axis failed.
 */
int motor_config_derive(struct motor_config *config);

/**
 * angle_to_steps() - convert degrees to half-steps of an axis
 * @config: the axis, with its model and gears
 * @angle: degrees, or tenths of a degree per second for a speed
 *
 * Return: the number of half-steps, truncated toward zero.
 */
int32_t angle_to_steps(const struct motor_config *config, int32_t angle);

/**
 * speed_to_step_freq() - the step rate of a speed
 * @config: the axis
 * @speed: tenths of a degree per second; its sign is ignored
 *
 * Return: the step frequency in Hz, at most the model's top rate, which is
 * also what a speed of 0 or one beyond the top gives.
 */
int16_t speed_to_step_freq(const struct motor_config *config, int16_t speed);

#ifdef __cplusplus
}
#endif

#endif
