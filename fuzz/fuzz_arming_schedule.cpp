// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Arbitrary schedule texts into the parser, then the check on what it made.
// The text sits in a heap block of exactly the size the parser reads, so a
// read past any field's end or past the text is caught. What is accepted
// holds only ranges the day's own field starts, of minutes that two-digit
// hours and minutes can give, and the check answers from today's ranges.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "corekit/schedule/schedule.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_quiet.h"

namespace {

// hour * 60 + minute, each read by "%02d": a sign and a digit at least, two
// digits at most.
constexpr int32_t kLowestMinute = -9 * 60 - 9;
constexpr int32_t kHighestMinute = 99 * 60 + 99;

// How many ranges a field can start: double quotes followed by a digit
// before the field ends.
int range_starts(const char *field)
{
    int starts = 0;
    for (size_t i = 0; i + 1 < ARMING_DAY_FIELD_SIZE && field[i] != '\0'; ++i)
        starts += field[i] == '"' && field[i + 1] >= '0' && field[i + 1] <= '9';
    return starts;
}

void check_parsed(const char *text, const arming_schedule_t &sched)
{
    fuzz_check(sched.prefix == 0);
    for (int field = 0; field < ARMING_DAYS_PER_WEEK; ++field) {
        const int weekday = (field + 1) % ARMING_DAYS_PER_WEEK; // Monday first, Sunday last
        const int starts = range_starts(text + field * ARMING_DAY_FIELD_SIZE);
        int filled = 0;
        for (const arming_range_t &r : sched.days[weekday]) {
            fuzz_check(r.start >= kLowestMinute && r.start <= kHighestMinute);
            fuzz_check(r.end >= kLowestMinute && r.end <= kHighestMinute);
            filled += r.start != 0 || r.end != 0;
        }
        fuzz_check(filled <= starts);
    }
}

// Whether a range of today's holds the minute of the local time now.
int armed_at(const arming_schedule_t &sched, time_t now)
{
    struct tm local = {};
    localtime_r(&now, &local);
    const int32_t minute = local.tm_hour * 60 + local.tm_min;
    for (const arming_range_t &r : sched.days[local.tm_wday]) {
        if (r.start <= minute && minute < r.end)
            return 1;
    }
    return 0;
}

void check_answer(const arming_schedule_t &sched)
{
    const time_t before = time(nullptr);
    const int answer = check_arming_schedule(&sched);
    const time_t after = time(nullptr);
    fuzz_check(answer == armed_at(sched, before) || answer == armed_at(sched, after));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // Short inputs repeat to fill the text, so unterminated fields and
    // quotes at field ends come up often.
    char *text = static_cast<char *>(malloc(ARMING_SCHEDULE_TEXT_SIZE));
    for (size_t i = 0; i < ARMING_SCHEDULE_TEXT_SIZE; ++i)
        text[i] = static_cast<char>(data[i % size]);

    arming_schedule_t sched;
    if (transform_arming_schedule(text, &sched) == 0) {
        check_parsed(text, sched);
        check_answer(sched);
    }
    free(text);
    return 0;
}
