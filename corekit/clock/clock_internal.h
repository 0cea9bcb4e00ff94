/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// Conversions behind the monotonic clock, kept apart so they can be checked
// with chosen clock readings, and the platform calls behind the wall clock
// and the RTC.
#pragma once

#include "corekit/clock/clock.h"

#include <linux/rtc.h>
#include <stdint.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>

namespace corekit::clock_detail {

// Whole microseconds of a clock reading; the sub-microsecond rest is
// dropped. 64-bit throughout: time_t and long are 32 bits on the target.
constexpr uint64_t timespec_to_us(const timespec &t)
{
    return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

// Every platform call of the RTC functions, in one table so that tests on a
// development machine can run them without changing its clock or RTC.
struct TimePlatform {
    int (*open)(const char *path, int flags, mode_t mode);
    int (*close)(int fd);
    int (*read_rtc)(int fd, struct rtc_time *time);        // RTC_RD_TIME
    int (*write_rtc)(int fd, const struct rtc_time *time); // RTC_SET_TIME
    int (*set_system_time)(time_t t);
    int (*settimeofday)(const struct timeval *tv, const struct timezone *tz);
};

// The real calls.
extern const TimePlatform system_time_platform;
// The table in use; tests point it at their own.
extern const TimePlatform *time_platform;

// The installed callbacks (both null until ostk_rtc_time_callback_init).
extern rtc_time_callbacks installed_rtc_callbacks;

// Opens the first RTC device that opens with flags; its descriptor, or -1.
int rtc_open(int flags);

// Seconds since boot as sysinfo counts them: a second that has begun
// counts whole.
constexpr long boottime_to_uptime(const timespec &t)
{
    return static_cast<long>(t.tv_sec) + (t.tv_nsec != 0 ? 1 : 0);
}

} // namespace corekit::clock_detail
