/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/* Constant tables of the stepping engine. */
#include "gimbal/core/motor.h"

/* Half-step sequence: levels of lines A, B, C, D per phase index. */
const uint8_t g_phase_table[MOTOR_PHASE_COUNT][MOTOR_LINE_COUNT] = {
	{ 1, 0, 0, 0 }, { 1, 1, 0, 0 }, { 0, 1, 0, 0 }, { 0, 1, 1, 0 },
	{ 0, 0, 1, 0 }, { 0, 0, 1, 1 }, { 0, 0, 0, 1 }, { 1, 0, 0, 1 },
};

/* Percent of the model's response frequency, one entry per step of the
 * ramp: slow start, steep middle, flat approach to full speed. */
const int32_t g_speed_table[MOTOR_SPEED_TABLE_SIZE] = {
	10, 10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 11, 12, 12, 12, 12, 13, 13, 14,
	14, 14, 15, 15, 16, 16, 17, 18, 19, 19, 20, 21, 22, 23, 24, 25, 26, 28, 29,
	31, 32, 34, 36, 38, 40, 42, 44, 46, 48, 50, 53, 56, 59, 62, 65, 67, 69, 71,
	73, 75, 77, 79, 81, 83, 85, 86, 87, 88, 89, 90, 90, 91, 92, 93, 93, 94, 94,
	95, 95, 96, 96, 96, 97, 97, 97, 98, 98, 98, 98, 99, 99, 99, 99, 99, 99,
};
