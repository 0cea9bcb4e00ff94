// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Inside the test VM: ostk_set_time, ostk_hwclock_s and change_drop_caches
// on the emulated machine's real clock, RTC (/dev/rtc0, rtc_cmos) and
// /proc/sys/vm/drop_caches. Never run on a host: it sets the clock.
#include "corekit/clock/clock.h"
#include "corekit/sys/sys.h"
#include "tests/fixtures/capture_stdout.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// 2030-06-15 12:34:10 UTC: 20:34:10 in the test's zone, 8 hours east.
constexpr time_t sample_time = 1907757250;

// The checks are EXPECT because ASSERT returns without a value and does not compile in a function
// that returns one. If the read fails, the zeroed struct goes back to the caller.
struct rtc_time read_rtc0()
{
    struct rtc_time rtc = {};
    const int fd = open("/dev/rtc0", O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ioctl(fd, RTC_RD_TIME, &rtc), 0);
    close(fd);
    return rtc;
}

// Moves the system clock without going through ostk_set_time, so a test can make it disagree with
// the RTC. A failed ASSERT leaves this helper only; the calling test goes on.
void set_clock(time_t t)
{
    struct timespec now = {};
    now.tv_sec = t;
    ASSERT_EQ(clock_settime(CLOCK_REALTIME, &now), 0);
}

class VmClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        tzset();
        // timezone counts seconds west of UTC, so a zone 8 hours east reads -28800. A failure here
        // keeps the test body from running, and so from setting the clock.
        ASSERT_EQ(timezone, -8 * 3600) << "the VM runs with TZ=CST-8";
    }
};

TEST_F(VmClock, ThereIsAnRtc)
{
    EXPECT_EQ(ostk_has_rtc(), 1);
}

TEST_F(VmClock, SetTimeSetsTheClockAndWritesLocalWallTimeToTheRtc)
{
    ASSERT_EQ(ostk_set_time(sample_time), 0);
    const time_t now = time(nullptr);
    EXPECT_GE(now, sample_time);
    EXPECT_LE(now, sample_time + 5);

    const struct rtc_time rtc = read_rtc0();
    // tm_year counts from 1900 and tm_mon from 0, so June 2030 reads as 130 and 5.
    EXPECT_EQ(rtc.tm_year, 130);
    EXPECT_EQ(rtc.tm_mon, 5);
    EXPECT_EQ(rtc.tm_mday, 15);
    EXPECT_EQ(rtc.tm_hour, 20) << "the RTC must hold local time (UTC would be 12)";
    EXPECT_EQ(rtc.tm_min, 34);
    EXPECT_GE(rtc.tm_sec, 10);
    EXPECT_LE(rtc.tm_sec, 15);
}

TEST_F(VmClock, HwclockRestoresTheTimeSetTimeWrote)
{
    ASSERT_EQ(ostk_set_time(sample_time), 0);
    const uint64_t written_us = ostk_get_us();
    // About 4.6 days back, far outside the 2-second tolerance below, so the test cannot pass
    // unless the time was really restored.
    set_clock(sample_time - 400000); // a clock gone astray
    ASSERT_EQ(ostk_hwclock_s(), 0);
    // Elapsed time comes from ostk_get_us, which the wall clock jumps do not disturb; the division
    // drops the fraction of a second.
    const time_t expected = sample_time + static_cast<time_t>((ostk_get_us() - written_us) / 1000000);
    const time_t now = time(nullptr);
    // The RTC counts whole seconds, so the restored time may lag by one.
    EXPECT_GE(now, expected - 2);
    EXPECT_LE(now, expected + 2);
}

TEST_F(VmClock, MonotonicClockIgnoresWallClockJumps)
{
    const uint64_t before = ostk_get_us();
    ASSERT_EQ(ostk_set_time(sample_time + 365 * 86400), 0);
    const uint64_t forward = ostk_get_us();
    // Twenty years back still lands in 2010, well after the epoch.
    ASSERT_EQ(ostk_set_time(sample_time - 20 * 365 * 86400), 0);
    const uint64_t back = ostk_get_us();
    EXPECT_GE(forward, before);
    EXPECT_GE(back, forward);
    EXPECT_LT(back - before, 5000000u) << "a jump of years shows in the monotonic clock";
    // Leaves the clock at the sample time instead of 2010 for whatever runs next.
    ASSERT_EQ(ostk_set_time(sample_time), 0);
}

TEST(VmDropCaches, OneTwoThreeAreTakenZeroAndFourRefused)
{
    for (int value : {1, 2, 3}) {
        // A fresh capture per value ties any output to the value that caused it.
        testkit::StdoutCapture out;
        EXPECT_EQ(change_drop_caches(value), 0) << value;
        EXPECT_EQ(out.stop(), "") << value;
    }
    for (int value : {0, 4}) {
        testkit::StdoutCapture out;
        EXPECT_EQ(change_drop_caches(value), -1) << value;
        EXPECT_EQ(out.stop(), "input value error\n") << value;
    }
}

} // namespace
