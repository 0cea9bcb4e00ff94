/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// The parts of the schedule functions that tests reach directly.
#pragma once

#include "corekit/schedule/schedule.h"

#include <time.h>

namespace corekit::schedule_detail {

// Reads the ranges of one day from its zero-terminated field into ranges
// (ARMING_RANGES_PER_DAY of them). false, with a line printed, when a range
// does not read as four numbers; the ranges stored before it stay.
bool parse_rec_plan_section(arming_range_t *ranges, const char *field);

// Where check_arming_schedule takes the current time from; tests set it.
extern time_t (*schedule_now)(time_t *);

} // namespace corekit::schedule_detail
