/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/* Built-in table of the supported stepper models. */
#include "gimbal/core/core_internal.h"

/* Holds the constants of the supported steppers, which motor_model_find searches by exact,
   case-sensitive name. */
const struct motor_model g_motor_models[] = {
	{ "24BYJ48_64", 4, 8, 8, 64, 1, 500, 1000 },
	{ "35BYJ46_30", 4, 8, 6, 30, 1, 350, 700 },
	{ "24BYJ48_25", 4, 8, 8, 25, 1, 500, 1000 },
	{ "24BYJ48_32", 4, 8, 8, 32, 1, 500, 1000 },
	{ "35BYJ46_22P3", 4, 8, 12, 223, 10, 1000, 1200 },
};

const unsigned int g_motor_model_count = GIMBAL_ARRAY_SIZE(g_motor_models);

/* A null or unknown name gives NULL, on which motor_config_derive fails; a hit points into the
   constant table. */
const struct motor_model *motor_model_find(const char *name)
{
	unsigned int i;

	if (!name)
		return NULL;
	for (i = 0; i < g_motor_model_count; i++) {
		if (gimbal_streq(g_motor_models[i].name, name))
			return &g_motor_models[i];
	}
	return NULL;
}
