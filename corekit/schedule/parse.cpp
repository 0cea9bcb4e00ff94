// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Parsing the text form of an arming schedule.
#include "corekit/schedule/schedule.h"
#include "corekit/schedule/schedule_internal.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr int kMinutesPerHour = 60;

// The day fields in text order, with the weekday each fills.
struct DayField {
    int weekday;
    const char *failure_line;
};
constexpr DayField kDayFields[ARMING_DAYS_PER_WEEK] = {
    {1, "parse_rec_plan_section day monday failed"},    {2, "parse_rec_plan_section day tuesday failed"},
    {3, "parse_rec_plan_section day wednesday failed"}, {4, "parse_rec_plan_section day thursday failed"},
    {5, "parse_rec_plan_section day friday failed"},    {6, "parse_rec_plan_section day saturday failed"},
    {0, "parse_rec_plan_section day sunday failed"},
};

// Reads one number as sscanf's "%2d" does: blanks skipped, then at most two
// characters, an optional sign among them. Moves *at past what it read.
bool read_two_digit_number(const char **at, int *value)
{
    const char *start = *at;
    while (isspace(static_cast<unsigned char>(*start)))
        ++start;
    char digits[3] = {};
    for (size_t i = 0; i < 2 && start[i] != '\0'; ++i)
        digits[i] = start[i];
    char *end = nullptr;
    const long number = strtol(digits, &end, 10);
    if (end == digits)
        return false;
    *value = static_cast<int>(number);
    *at = start + (end - digits);
    return true;
}

// One range as "HHMM-HHMM", read as "%02d%02d-%02d%02d": two numbers, a
// dash right after them, two numbers; what follows does not matter.
bool read_range(const char *text, arming_range_t *range)
{
    const char *at = text;
    int start_hour = 0, start_minute = 0, end_hour = 0, end_minute = 0;
    if (!read_two_digit_number(&at, &start_hour) || !read_two_digit_number(&at, &start_minute))
        return false;
    if (*at != '-')
        return false;
    ++at;
    if (!read_two_digit_number(&at, &end_hour) || !read_two_digit_number(&at, &end_minute))
        return false;
    range->start = start_hour * kMinutesPerHour + start_minute;
    range->end = end_hour * kMinutesPerHour + end_minute;
    return true;
}

} // namespace

namespace corekit::schedule_detail {

bool parse_rec_plan_section(arming_range_t *ranges, const char *field)
{
    int stored = 0;
    const char *position = field;
    for (;;) {
        const char *quote = strchr(position, '"');
        if (quote == nullptr || stored == ARMING_RANGES_PER_DAY)
            return true;
        position = quote + 1;
        if (!isdigit(static_cast<unsigned char>(*position)))
            continue;

        if (!read_range(position, &ranges[stored])) {
            puts("arming_schedule parse error");
            return false;
        }
        ++stored;
    }
}

} // namespace corekit::schedule_detail

extern "C" int transform_arming_schedule(const char *text, arming_schedule_t *sched)
{
    if (text == nullptr) {
        puts("Parameter p_ppd_arming_schedule should not be NULL.");
        return -1;
    }
    memset(sched, 0, sizeof *sched);

    for (int i = 0; i < ARMING_DAYS_PER_WEEK; ++i) {
        // Each field is read from a terminated copy, so an unterminated one
        // ends at its own last byte instead of running into the next field
        // (or past the text).
        const char *field = text + static_cast<size_t>(i) * ARMING_DAY_FIELD_SIZE;
        char terminated[ARMING_DAY_FIELD_SIZE + 1];
        const size_t length = strnlen(field, ARMING_DAY_FIELD_SIZE);
        memcpy(terminated, field, length);
        terminated[length] = '\0';

        const DayField &day = kDayFields[i];
        if (!corekit::schedule_detail::parse_rec_plan_section(sched->days[day.weekday], terminated)) {
            puts(day.failure_line);
            return -1;
        }
    }
    return 0;
}
