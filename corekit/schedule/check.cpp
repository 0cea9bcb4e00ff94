// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Whether now falls into one of today's armed ranges.
#include "corekit/schedule/schedule.h"
#include "corekit/schedule/schedule_internal.h"

#include <stdio.h>

namespace corekit::schedule_detail {
time_t (*schedule_now)(time_t *) = time;
} // namespace corekit::schedule_detail

extern "C" int check_arming_schedule(const arming_schedule_t *sched)
{
    if (sched == nullptr) {
        printf("Parameter p_ppd_arming_schedule should not be NULL.");
        return 0;
    }
    const time_t now = corekit::schedule_detail::schedule_now(nullptr);
    // localtime_r, unlike localtime, keeps no shared result and need not
    // look at TZ again; tzset keeps a changed TZ taking effect as before.
    tzset();
    struct tm local = {};
    if (localtime_r(&now, &local) == nullptr)
        return 0;

    const int32_t minute_of_day = local.tm_hour * 60 + local.tm_min;
    for (const arming_range_t &range : sched->days[local.tm_wday]) {
        if (range.start <= minute_of_day && minute_of_day < range.end)
            return 1;
    }
    return 0;
}
