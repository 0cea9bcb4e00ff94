// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The RTC functions on this machine, with the platform calls behind the
// seam: nothing here sets the clock or touches an RTC (the real device is
// exercised inside the test VM, tests/corekit/vm).
#include "corekit/clock/clock.h"
#include "corekit/clock/clock_internal.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

using corekit::clock_detail::installed_rtc_callbacks;
using corekit::clock_detail::time_platform;
using corekit::clock_detail::TimePlatform;

// What the fake platform was asked, and how it answers.
struct FakeMachine {
    std::string working_device; // the one path that opens; "" for none
    bool rtc_read_fails = false;
    bool rtc_write_fails = false;
    bool set_time_fails = false;
    bool settimeofday_fails = false;
    struct rtc_time rtc = {}; // what the RTC holds

    // The arguments of one attempt to open a device, recorded whether or not it succeeds.
    struct Open {
        std::string path;
        int flags;
        mode_t mode;
    };
    std::vector<Open> opens;
    // Goes up on each successful open and down on each close, so it must be back at 0 when a test
    // ends.
    int open_descriptors = 0;
    std::vector<time_t> system_times;
    std::vector<struct timeval> timeofday_times;
    std::vector<struct timezone> timeofday_zones;
    // Starts true and note_lock can only clear it, so one unlocked call is remembered until
    // TearDown looks.
    bool lock_held_in_calls = true;
};
// Global because the platform functions and callbacks receive no context argument through which a
// test could pass its own state.
FakeMachine machine;
// Only compared, never used as a real descriptor.
constexpr int fake_rtc_fd = 77;

// If trylock succeeds, nobody held date_mutex, so the code under test called in without it. The
// lock is given back at once to leave the state as it was. This relies on the mutex not being
// recursive, since a recursive one could be taken again by its owner.
void note_lock()
{
    if (pthread_mutex_trylock(&date_mutex) == 0) {
        machine.lock_held_in_calls = false;
        pthread_mutex_unlock(&date_mutex);
    }
}

// The entries are positional and must stand in the order of the members of TimePlatform: open,
// close, read the RTC, write the RTC, set the time, set time and zone.
const TimePlatform fake_platform = {
    [](const char *path, int flags, mode_t mode) {
        note_lock();
        // Recorded before the path is judged, so that the tests can count failed attempts and
        // check their order.
        machine.opens.push_back({path, flags, mode});
        if (machine.working_device != path) {
            errno = ENOENT;
            return -1;
        }
        ++machine.open_descriptors;
        return fake_rtc_fd;
    },
    [](int fd) {
        // Neither this function nor the read below calls note_lock; the lock check covers the
        // open, the RTC write, the two clock setters and the callbacks.
        EXPECT_EQ(fd, fake_rtc_fd);
        --machine.open_descriptors;
        return 0;
    },
    [](int fd, struct rtc_time *time) {
        EXPECT_EQ(fd, fake_rtc_fd);
        if (machine.rtc_read_fails)
            return -1;
        *time = machine.rtc;
        return 0;
    },
    [](int fd, const struct rtc_time *time) {
        EXPECT_EQ(fd, fake_rtc_fd);
        note_lock();
        if (machine.rtc_write_fails)
            return -1;
        machine.rtc = *time;
        return 0;
    },
    [](time_t t) {
        note_lock();
        // The request is kept even when the answer is a failure, so a test can tell a refused
        // attempt from one that was never made.
        machine.system_times.push_back(t);
        return machine.set_time_fails ? -1 : 0;
    },
    [](const struct timeval *tv, const struct timezone *tz) {
        note_lock();
        // Both arguments are copied, so the caller must pass a time and a zone, neither of them
        // null.
        machine.timeofday_times.push_back(*tv);
        machine.timeofday_zones.push_back(*tz);
        return machine.settimeofday_fails ? -1 : 0;
    },
};

// Callbacks that record what they got.
std::vector<struct tm> set_time_calls;
int get_time_calls = 0;
int get_time_result = 0;
struct tm get_time_gives = {};
bool get_time_got_zeroed = true;

void record_set_time(struct tm *local)
{
    note_lock();
    // Stored as a copy, because the struct behind the pointer belongs to the caller.
    set_time_calls.push_back(*local);
}
int give_time(struct tm *local)
{
    note_lock();
    ++get_time_calls;
    const struct tm zero = {};
    // Must come before the answer is stored, which would overwrite what the caller passed in.
    get_time_got_zeroed = memcmp(local, &zero, sizeof zero) == 0;
    *local = get_time_gives;
    // The struct has been filled even when the result is -1, so the caller has to go by the result
    // and not by the contents.
    return get_time_result;
}
void other_set_time(struct tm *)
{
    ADD_FAILURE() << "replaced callback called";
}
// Leaves no trace of its own. If it were wrongly installed, get_time_calls would stay at 0.
int other_get_time(struct tm *)
{
    return -1;
}

// 2021-03-04 05:06:07 UTC, which is 13:06:07 in a zone 8 hours east.
constexpr time_t sample_time = 1614834367;

// Replaces three pieces of process-wide state, the platform table, the installed callbacks and TZ,
// and puts them back afterwards. TearDown also checks after every test that opened devices were
// closed and that date_mutex was held when it should be and is free again.
class Rtc : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine = FakeMachine();
        set_time_calls.clear();
        get_time_calls = 0;
        get_time_result = 0;
        get_time_gives = {};
        // The installed pair outlives a test, so it is saved and emptied; otherwise the tests
        // without callbacks would depend on what ran before.
        saved_callbacks_ = installed_rtc_callbacks;
        installed_rtc_callbacks = {nullptr, nullptr};
        time_platform = &fake_platform;
        const char *tz = getenv("TZ");
        // Copied, because the setenv below may invalidate the string that getenv returned. The
        // separate flag tells an unset TZ from an empty one.
        saved_tz_ = tz ? tz : "";
        had_tz_ = tz != nullptr;
        // POSIX zone strings count hours west of UTC, so -8 means 8 hours east. tzset must follow
        // for the C library to take the change into timezone.
        setenv("TZ", "CST-8", 1);
        tzset();
    }
    void TearDown() override
    {
        time_platform = &corekit::clock_detail::system_time_platform;
        installed_rtc_callbacks = saved_callbacks_;
        if (had_tz_)
            setenv("TZ", saved_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        EXPECT_EQ(machine.open_descriptors, 0) << "an opened RTC was not closed";
        EXPECT_TRUE(machine.lock_held_in_calls) << "a platform call or callback ran without date_mutex";
        // The trylock has to succeed here, which shows that each lock was released, on the failure
        // paths too.
        EXPECT_EQ(pthread_mutex_trylock(&date_mutex), 0) << "date_mutex left locked";
        pthread_mutex_unlock(&date_mutex);
    }
    void install_callbacks()
    {
        // The pair is a local that is gone on return, so the tests calling this rely on the init
        // function copying it rather than keeping the pointer.
        const rtc_time_callbacks cbs = {record_set_time, give_time};
        ASSERT_EQ(ostk_rtc_time_callback_init(&cbs), 0);
    }

    rtc_time_callbacks saved_callbacks_ = {};
    std::string saved_tz_;
    bool had_tz_ = false;
};

TEST_F(Rtc, DevicesAreTriedInOrderAndTheFirstThatOpensIsUsed)
{
    // tries is the number of paths opened until one works or the list ends: for /dev/rtc0 it is 2,
    // as /dev/rtc is tried and fails first.
    const struct {
        const char *working;
        size_t tries;
        int has_rtc;
    } cases[] = {
        {"/dev/rtc", 1, 1},
        {"/dev/rtc0", 2, 1},
        {"/dev/misc/rtc", 3, 1},
        {"", 3, 0},
    };
    for (const auto &c : cases) {
        machine.working_device = c.working;
        // The machine is not reset between cases, so the attempts of the previous one would be
        // counted too.
        machine.opens.clear();
        EXPECT_EQ(ostk_has_rtc(), c.has_rtc) << c.working;
        ASSERT_EQ(machine.opens.size(), c.tries) << c.working;
        const char *order[] = {"/dev/rtc", "/dev/rtc0", "/dev/misc/rtc"};
        for (size_t i = 0; i < c.tries; ++i) {
            EXPECT_EQ(machine.opens[i].path, order[i]);
            EXPECT_EQ(machine.opens[i].flags, O_WRONLY);
        }
    }
    // Without O_CREAT in the flags, open ignores the mode.
    EXPECT_EQ(machine.opens.back().mode, 0666u);
}

TEST_F(Rtc, SetTimeWritesLocalWallTimeToTheRtc)
{
    machine.working_device = "/dev/rtc0";
    // timezone holds seconds west of UTC, so a zone 8 hours east gives -28800.
    ASSERT_EQ(timezone, -8 * 3600);
    EXPECT_EQ(ostk_set_time(sample_time), 0);
    ASSERT_EQ(machine.system_times.size(), 1u);
    EXPECT_EQ(machine.system_times[0], sample_time);
    EXPECT_EQ(machine.opens.back().flags, O_WRONLY);
    const struct rtc_time &rtc = machine.rtc;
    // The fields follow struct tm: years from 1900, so 2021 is 121, and months from 0, so March is
    // 2.
    EXPECT_EQ(rtc.tm_year, 121);
    EXPECT_EQ(rtc.tm_mon, 2);
    EXPECT_EQ(rtc.tm_mday, 4);
    EXPECT_EQ(rtc.tm_hour, 13) << "the RTC holds local time, not UTC (5)";
    EXPECT_EQ(rtc.tm_min, 6);
    EXPECT_EQ(rtc.tm_sec, 7);
    EXPECT_EQ(rtc.tm_wday, 4);
    EXPECT_EQ(rtc.tm_isdst, 0);
}

TEST_F(Rtc, SetTimeInDaylightSavingWritesTheWallTimeUnflagged)
{
    // Central European summer time: 2 hours east on 2021-07-01.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    machine.working_device = "/dev/rtc";
    EXPECT_EQ(ostk_set_time(1625140800), 0); // 2021-07-01 12:00:00 UTC
    // 12:00 UTC plus 2 hours. The extra summer hour is already in the wall time, so the daylight
    // flag stays 0.
    EXPECT_EQ(machine.rtc.tm_hour, 14);
    EXPECT_EQ(machine.rtc.tm_isdst, 0);
}

TEST_F(Rtc, HwclockRestoresTheTimeThatSetTimeWrote)
{
    machine.working_device = "/dev/rtc";
    ASSERT_EQ(ostk_set_time(sample_time), 0);
    EXPECT_EQ(ostk_hwclock_s(), 0);
    EXPECT_EQ(machine.opens.back().flags, O_RDONLY);
    ASSERT_EQ(machine.timeofday_times.size(), 1u);
    // The RTC holds 13:06:07 local time. Reading it back must subtract the 8 hours again; taken as
    // UTC, it would put the clock 8 hours ahead.
    EXPECT_EQ(machine.timeofday_times[0].tv_sec, sample_time);
    EXPECT_EQ(machine.timeofday_times[0].tv_usec, 0);
    // The same offset in minutes: -28800 / 60.
    EXPECT_EQ(machine.timeofday_zones[0].tz_minuteswest, -480);
    EXPECT_EQ(machine.timeofday_zones[0].tz_dsttime, 0);
}

TEST_F(Rtc, FailuresGiveMinusOneAndChangeNothingFurther)
{
    machine.working_device = "/dev/rtc";
    machine.set_time_fails = true;
    EXPECT_EQ(ostk_set_time(sample_time), -1);
    EXPECT_TRUE(machine.opens.empty()) << "the RTC was written although the system time was not set";

    machine.set_time_fails = false;
    machine.rtc_write_fails = true;
    // The system time comes first and has been accepted by now, yet a failed RTC write still makes
    // the whole call fail.
    EXPECT_EQ(ostk_set_time(sample_time), -1);

    machine.rtc_read_fails = true;
    EXPECT_EQ(ostk_hwclock_s(), -1);
    EXPECT_TRUE(machine.timeofday_times.empty());

    machine.rtc_read_fails = false;
    machine.rtc = {};
    machine.rtc.tm_year = 121;
    // Day 0 is not a real date. With January 1, 2021 in the RTC the read and conversion can
    // succeed, which leaves settimeofday as the step that fails.
    machine.rtc.tm_mday = 1;
    machine.settimeofday_fails = true;
    EXPECT_EQ(ostk_hwclock_s(), -1);
    // This one entry is the refused attempt; the failed read before it never got as far as setting
    // the clock.
    EXPECT_EQ(machine.timeofday_times.size(), 1u);
}

TEST_F(Rtc, WithoutRtcOrCallbacksOnlyTheSystemTimeIsSet)
{
    EXPECT_EQ(ostk_has_rtc(), 0);
    // A missing RTC is not an error: both calls return 0, and restoring simply leaves the clock
    // alone.
    EXPECT_EQ(ostk_set_time(sample_time), 0);
    ASSERT_EQ(machine.system_times.size(), 1u);
    EXPECT_EQ(machine.system_times[0], sample_time);
    EXPECT_EQ(ostk_hwclock_s(), 0);
    EXPECT_TRUE(machine.timeofday_times.empty());
}

TEST_F(Rtc, WithoutRtcTheCallbacksStandIn)
{
    install_callbacks();
    EXPECT_EQ(ostk_set_time(sample_time), 0);
    ASSERT_EQ(set_time_calls.size(), 1u);
    // The callback gets local time, as the RTC would: 13 and not 5.
    EXPECT_EQ(set_time_calls[0].tm_hour, 13);
    EXPECT_EQ(set_time_calls[0].tm_min, 6);
    EXPECT_EQ(set_time_calls[0].tm_mday, 4);

    get_time_gives = set_time_calls[0];
    get_time_gives.tm_isdst = 1; // ignored: the time is taken as plain local time
    EXPECT_EQ(ostk_hwclock_s(), 0);
    EXPECT_EQ(get_time_calls, 1);
    // The struct is cleared before the call, so a callback that fills in only some members does
    // not leave the others undefined.
    EXPECT_TRUE(get_time_got_zeroed);
    ASSERT_EQ(machine.timeofday_times.size(), 1u);
    EXPECT_EQ(machine.timeofday_times[0].tv_sec, sample_time);
    EXPECT_EQ(machine.timeofday_zones[0].tz_minuteswest, -480);
}

TEST_F(Rtc, GetTimeCallbackWithoutATimeLeavesTheClockAlone)
{
    install_callbacks();
    get_time_result = -1;
    // A callback that has no time to give is not a failure, unlike a failed RTC read, which
    // returns -1.
    EXPECT_EQ(ostk_hwclock_s(), 0);
    EXPECT_EQ(get_time_calls, 1);
    EXPECT_TRUE(machine.timeofday_times.empty());
}

TEST_F(Rtc, CallbacksAreNotUsedWhenThereIsAnRtc)
{
    install_callbacks();
    // The last path in the search order, so the callbacks must wait until all three devices have
    // been tried.
    machine.working_device = "/dev/misc/rtc";
    machine.rtc.tm_year = 121;
    machine.rtc.tm_mday = 1;
    EXPECT_EQ(ostk_set_time(sample_time), 0);
    EXPECT_EQ(ostk_hwclock_s(), 0);
    EXPECT_TRUE(set_time_calls.empty());
    EXPECT_EQ(get_time_calls, 0);
}

TEST_F(Rtc, CallbackPairWithANullIsRefusedAndTheEarlierPairStays)
{
    install_callbacks();
    const rtc_time_callbacks refused[] = {
        {other_set_time, nullptr},
        {nullptr, other_get_time},
        {nullptr, nullptr},
    };
    for (const auto &cbs : refused)
        EXPECT_EQ(ostk_rtc_time_callback_init(&cbs), -1);
    EXPECT_EQ(ostk_rtc_time_callback_init(nullptr), -1);

    // The stored pair is tested through its effects: other_set_time would fail the test if called,
    // and the recording callbacks must each count one call.
    EXPECT_EQ(ostk_set_time(sample_time), 0);
    EXPECT_EQ(set_time_calls.size(), 1u);
    // The call count is what matters here; -1 keeps the clock out of it.
    get_time_result = -1;
    EXPECT_EQ(ostk_hwclock_s(), 0);
    EXPECT_EQ(get_time_calls, 1);
}

} // namespace
