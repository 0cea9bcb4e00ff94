// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Monotonic and uptime clocks.
#include "corekit/clock/clock.h"
#include "corekit/clock/clock_internal.h"

#include <gtest/gtest.h>

#include <sys/sysinfo.h>
#include <time.h>

namespace {

using corekit::clock_detail::timespec_to_us;

TEST(MonotonicClock, ConversionTruncatesAndNeverOverflows)
{
    // 1500999 ns is 1500 whole microseconds, which with 5 s makes 5001500. 5000 s is already
    // 5000000000 us, above the 32-bit limit of 4294967295, so the seconds must be widened before
    // they are multiplied.
    const struct {
        const char *name;
        time_t sec;
        long nsec;
        uint64_t us;
    } cases[] = {
        {"sub-microsecond rest dropped, not rounded", 5, 1500999, 5001500},
        {"below one microsecond", 0, 999, 0},
        {"past 32 bits of microseconds", 5000, 0, 5000000000ull},
        {"largest 32-bit seconds", 2147483647, 999999999, 2147483647999999ull},
    };
    for (const auto &c : cases) {
        timespec t = {};
        t.tv_sec = c.sec;
        t.tv_nsec = c.nsec;
        EXPECT_EQ(timespec_to_us(t), c.us) << c.name;
    }
}

// Goes through the same conversion as the value under test, so both are cut to microseconds alike
// and can be compared directly.
uint64_t raw_monotonic_us()
{
    timespec t = {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return timespec_to_us(t);
}

TEST(MonotonicClock, ReadsTheMonotonicClockAndNeverGoesBack)
{
    const uint64_t before = raw_monotonic_us();
    uint64_t last = ostk_get_us();
    for (int i = 0; i < 10000; ++i) {
        const uint64_t now = ostk_get_us();
        // Equal readings are allowed, as two calls can fall within one microsecond.
        ASSERT_GE(now, last);
        last = now;
    }
    const uint64_t after = raw_monotonic_us();
    EXPECT_GE(last, before);
    EXPECT_LE(last, after);
}

TEST(UptimeClock, ABegunSecondCountsWhole)
{
    using corekit::clock_detail::boottime_to_uptime;
    EXPECT_EQ(boottime_to_uptime(timespec{5, 0}), 5);
    EXPECT_EQ(boottime_to_uptime(timespec{5, 1}), 6);
    EXPECT_EQ(boottime_to_uptime(timespec{5, 999999999}), 6);
}

TEST(UptimeClock, MatchesSysinfo)
{
    struct sysinfo info = {};
    ASSERT_EQ(sysinfo(&info), 0);
    // Read after sysinfo, so it cannot be the smaller one; the extra second allowed below covers a
    // second that begins between the two calls.
    const long uptime = get_sys_uptime();
    EXPECT_GE(uptime, info.uptime);
    EXPECT_LE(uptime, info.uptime + 1);
    EXPECT_GT(uptime, 0);
}

} // namespace
