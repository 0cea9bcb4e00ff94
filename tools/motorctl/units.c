/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* Step positions and speeds of an axis in the units a person reads. */
#include "tools/motorctl/units.h"

#include <stdio.h>
#include <stdlib.h>

/* Tenths of a degree printed as degrees with one decimal. */
void print_tenths(const char *name, long tenths)
{
	printf("%s: %s%ld.%ld degrees\n", name, tenths < 0 ? "-" : "", labs(tenths) / 10,
	       labs(tenths) % 10);
}

void print_speed(const char *name, long tenths_per_s)
{
	printf("%s: %ld (%ld.%ld degrees/s)\n", name, tenths_per_s, labs(tenths_per_s) / 10,
	       labs(tenths_per_s) % 10);
}

/* The angle of a step position in tenths of a degree, rounded, by the axis's
 * own scale: step 0 is at step0_angle and positions grow toward the end angle
 * when forward_direction is 1. */
long position_tenths(const struct motor_info *info, long steps)
{
	long long n = (long long)steps * info->angle_range * 10;
	long long half = info->max_steps / 2;
	long long q;

	if (info->max_steps == 0)
		return info->step0_angle * 10L;
	q = (n + (n < 0 ? -half : half)) / info->max_steps;
	return (long)(info->step0_angle * 10LL + (info->forward_direction == 1 ? q : -q));
}
