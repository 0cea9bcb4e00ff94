/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* Step positions and speeds of an axis in the units a person reads. */
#ifndef TOOLS_MOTORCTL_UNITS_H
#define TOOLS_MOTORCTL_UNITS_H

#include "gimbal/uapi/gimbal.h"

/* Prints "NAME: D.D degrees" for tenths of a degree. */
void print_tenths(const char *name, long tenths);
/* Prints "NAME: N (D.D degrees/s)" for a speed in tenths of a degree per second. */
void print_speed(const char *name, long tenths_per_s);
/* The angle of a step position in tenths of a degree, rounded half away
 * from zero, by the axis's own scale. */
long position_tenths(const struct motor_info *info, long steps);

#endif
