// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Range checks for settings: integers and four-cornered regions on the
// 0 to 10000 scale.
#include "corekit/schedule/schedule.h"

namespace {

constexpr int32_t kQuadrangleScaleMax = 10000;

} // namespace

extern "C" int integer_in_range(int32_t value, int32_t low, int32_t high)
{
    return low <= value && value <= high ? 1 : 0;
}

extern "C" int is_valid_quadrangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4,
                                   int32_t y4)
{
    const int32_t corners[] = {x1, y1, x2, y2, x3, y3, x4, y4};
    for (const int32_t coordinate : corners) {
        if (!integer_in_range(coordinate, 0, kQuadrangleScaleMax))
            return 0;
    }
    return 1;
}
