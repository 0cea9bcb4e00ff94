/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/* Axis configuration: filled from the parameters at load, then derived
 * into step positions and limits. */
#include "gimbal/core/core_internal.h"

/* Turns module parameters into axis configurations in two phases. motor_config_load clears each
   record and copies the raw settings; motor_config_derive then finds the model, checks the angles
   and computes step positions. The order is fixed, since derive reads what load stored.
   angle_to_steps and speed_to_step_freq follow the model pointer, so they need a derived record. */
struct motor_config g_motor_configs[MOTOR_AXIS_COUNT];

static const char *const motor_axis_names[MOTOR_AXIS_COUNT] = { "x-motor", "y-motor" };

void motor_config_load(void)
{
	int axis;

	for (axis = 0; axis < MOTOR_AXIS_COUNT; axis++) {
		const struct motor_params *p = &g_motor_params[axis];
		struct motor_config *c = &g_motor_configs[axis];

		gimbal_memzero(c, sizeof(*c));
		if (!p->support)
			continue;
		gimbal_strlcpy(c->name, motor_axis_names[axis], sizeof(c->name));
		c->id = axis;
		/* Only the pointer is kept, so the parameter text must stay in place until
		   motor_config_derive has used it. */
		c->model_name = p->model;
		c->interface = p->interface;
		c->max_speed = p->max_speed;
		c->phase_direction = (int8_t)p->direction;
		c->forward_direction = (int8_t)p->forward_direction;
		c->start_angle = p->start_angle;
		c->end_angle = p->end_angle;
		c->phy_start_angle = p->phy_start_angle;
		c->phy_end_angle = p->phy_end_angle;
		c->master_teeth = p->construct_master_teeth;
		c->slave_teeth = p->construct_slave_teeth;
		c->acc_and_dec_disable = p->acc_and_dec_disable;
		c->max_backlash = p->backlash_steps;
		c->drive_beats = MOTOR_DRIVE_BEATS;
	}
}

/* Signed 32-bit product that wraps like the hardware instead of being
 * undefined on overflow. */
static int32_t mul32(int32_t a, int32_t b)
{
	return (int32_t)((uint32_t)a * (uint32_t)b);
}

/* Truncating signed division; a zero divisor gives 0. */
static int32_t div32(int32_t n, int32_t d)
{
	if (d == 0)
		return 0;
	/* Dividing the smallest int32_t by -1 overflows; negating in unsigned arithmetic wraps
	   instead. */
	if (d == -1)
		return (int32_t)(0u - (uint32_t)n);
	return n / d;
}

/* angle x teeth x r_ration x slave x beats / (360 x master x r_ration_div) */
static int32_t scale_by_geometry(const struct motor_config *c, int32_t value)
{
	const struct motor_model *m = c->model;
	int32_t num = value;
	int32_t den = 360;

	/* All factors are multiplied before the single division, so fractions are lost once. With 8
	   teeth, ratio 64/1, equal gears and 8 beats, 90 degrees is 368640 / 360 = 1024 steps. */
	num = mul32(num, m->teeth);
	num = mul32(num, m->r_ration);
	num = mul32(num, c->slave_teeth);
	num = mul32(num, c->drive_beats);
	den = mul32(den, c->master_teeth);
	den = mul32(den, m->r_ration_div);
	return div32(num, den);
}

int32_t angle_to_steps(const struct motor_config *config, int32_t angle)
{
	return scale_by_geometry(config, angle);
}

int16_t speed_to_step_freq(const struct motor_config *config, int16_t speed)
{
	const struct motor_model *m = config->model;
	int32_t maxf = m->beats ? config->drive_beats * m->response_freq / m->beats : 0;
	int16_t s = (int16_t)(speed < 0 ? -speed : speed);
	/* Speed counts in tenths: with that same geometry, 300 gives 3413, then 341 steps per second. */
	int32_t f = scale_by_geometry(config, s) / 10;

	/* A result of 0, as for speed 0, falls back to maxf just like one that is too high. */
	if (f > 0 && f <= maxf)
		return (int16_t)f;
	return (int16_t)maxf;
}

static int16_t steps_for(const struct motor_config *c, int16_t angle_diff)
{
	return (int16_t)angle_to_steps(c, angle_diff);
}

static char axis_letter(const struct motor_config *c)
{
	return c->id == MOTOR_AXIS_X ? 'X' : 'Y';
}

int motor_config_derive(struct motor_config *c)
{
	c->model = motor_model_find(c->model_name);
	if (!c->model) {
		gimbal_log(GIMBAL_LOG_ERR, "motor model %s match failed\n",
			   gimbal_str_or_null(c->model_name));
		gimbal_log(GIMBAL_LOG_ERR, "motor %d init failed\n", (int)c->id);
		return -1;
	}
	if (!(c->phy_start_angle <= c->start_angle && c->end_angle <= c->phy_end_angle)) {
		gimbal_log(GIMBAL_LOG_ERR,
			   "motor angle error: phy start:%d phy end:%d usr start:%d usr end:%d\n",
			   c->phy_start_angle, c->phy_end_angle, c->start_angle, c->end_angle);
		gimbal_log(GIMBAL_LOG_ERR, "motor %d init failed\n", (int)c->id);
		return -1;
	}
	/* The user range runs from START_ANGLE up to END_ANGLE: the other way
	 * round its step count is negative and max_steps, being unsigned, would
	 * hold a range of some 65000 steps that the axis does not have. */
	if (c->start_angle > c->end_angle) {
		gimbal_log(GIMBAL_LOG_ERR,
			   "motor angle error: CONFIG_%c_MOTOR_START_ANGLE %d is above "
			   "CONFIG_%c_MOTOR_END_ANGLE %d\n",
			   axis_letter(c), c->start_angle, axis_letter(c), c->end_angle);
		gimbal_log(GIMBAL_LOG_ERR, "motor %d init failed\n", (int)c->id);
		return -1;
	}
	if (c->forward_direction == 1) {
		c->phy_min_steps = steps_for(c, (int16_t)(c->phy_start_angle - c->start_angle));
		c->phy_max_steps = steps_for(c, (int16_t)(c->phy_end_angle - c->start_angle));
		c->step0_angle = c->start_angle;
	} else {
		c->phy_min_steps =
			(int16_t)-steps_for(c, (int16_t)(c->phy_end_angle - c->end_angle));
		c->phy_max_steps =
			(int16_t)-steps_for(c, (int16_t)(c->phy_start_angle - c->end_angle));
		c->step0_angle = c->end_angle;
	}
	c->max_steps = (uint16_t)steps_for(c, (int16_t)(c->end_angle - c->start_angle));
	c->limit_max = (int16_t)c->max_steps;
	c->limit_min = 0;
	return 0;
}
