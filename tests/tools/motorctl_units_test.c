/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* motorctl's angles of step positions: rounded half away from zero on both
 * sides of step 0, in either direction of the axis. */
#include <stdio.h>
#include <string.h>

#include "tools/motorctl/units.h"

int main(void)
{
    /* The worked example: 23210 steps over 340 degrees (68.27 a degree). */
    static const struct {
        int16_t step0_angle;
        int8_t forward_direction;
        long steps;
        long tenths;
    } cases[] = {
        {0, 1, 60, 9},                                                /* 0.879 degrees */
        {0, 1, -60, -9},                                              /* the same below step 0 */
        {0, 1, 57, 8},                                                /* 0.835 */
        {0, 1, -57, -8},      {0, 1, 23210, 3400}, {0, 1, -341, -50}, /* the end stop at -5 degrees */
        {340, -1, 60, 3391},                                          /* step 0 at the end angle, growing down */
        {340, -1, -60, 3409}, {0, 1, 0, 0},
    };
    int failures = 0;
    size_t i;

    for (i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        struct motor_info info;
        long got;

        memset(&info, 0, sizeof(info));
        info.angle_range = 340;
        info.max_steps = 23210;
        info.step0_angle = cases[i].step0_angle;
        info.forward_direction = cases[i].forward_direction;
        got = position_tenths(&info, cases[i].steps);
        if (got != cases[i].tenths) {
            printf("steps %ld from %d: %ld tenths, want %ld\n", cases[i].steps, cases[i].step0_angle, got,
                   cases[i].tenths);
            failures++;
        }
    }
    printf("%d failed\n", failures);
    return failures != 0;
}
