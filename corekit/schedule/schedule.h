/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* corekit arming schedules: at which times of the week something is armed,
 * parsed from its text form, and small range checks beside it. */
#ifndef COREKIT_SCHEDULE_H
#define COREKIT_SCHEDULE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* The text form: seven zero-terminated fields of ARMING_DAY_FIELD_SIZE bytes,
 * Monday first, Sunday last. In a field, each double quote directly followed
 * by a digit starts a range written HHMM-HHMM; everything else is skipped. */
#define ARMING_DAY_FIELD_SIZE 338
#define ARMING_DAYS_PER_WEEK 7
#define ARMING_SCHEDULE_TEXT_SIZE (ARMING_DAYS_PER_WEEK * ARMING_DAY_FIELD_SIZE)
#define ARMING_RANGES_PER_DAY 6

/* Minutes since local midnight, start inclusive, end exclusive; 0, 0 when
 * not filled (never matches). */
typedef struct arming_range_t {
    int32_t start;
    int32_t end;
} arming_range_t;

typedef struct arming_schedule_t {
    int32_t prefix; /* set to 0 by the parser, not read here */
    /* indexed by the C library's weekday number: 0 = Sunday ... 6 = Saturday */
    arming_range_t days[ARMING_DAYS_PER_WEEK][ARMING_RANGES_PER_DAY];
} arming_schedule_t;

/* Parses ARMING_SCHEDULE_TEXT_SIZE bytes of text into sched (at most six
 * ranges a day). 0, or -1 with a line printed; after -1 sched is only
 * partly filled and must not be used. A field not terminated within its
 * bytes ends there. */
int transform_arming_schedule(const char *text, arming_schedule_t *sched);

/* 1 if the current local time lies in one of today's ranges, else 0. Safe to
 * call from several threads at once. */
int check_arming_schedule(const arming_schedule_t *sched);

/* 1 if low <= value <= high, else 0. */
int integer_in_range(int32_t value, int32_t low, int32_t high);

/* 1 if all eight corner coordinates lie in 0 to 10000, else 0. */
int is_valid_quadrangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4, int32_t y4);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* COREKIT_SCHEDULE_H */
