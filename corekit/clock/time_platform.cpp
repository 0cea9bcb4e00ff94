// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The platform calls behind the RTC functions.
#include "corekit/clock/clock_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace corekit::clock_detail {

// The two RTC requests as the camera's kernel numbers them.
static_assert(RTC_RD_TIME == 0x80247009u && RTC_SET_TIME == 0x4024700Au, "RTC request numbers");

namespace {

// The record this system call takes: two longs, whatever width the C
// library gives time_t. A 32-bit kernel reads 32-bit seconds here even
// where time_t has 64 (musl on 32-bit ARM), and those C libraries name the
// call after that record.
struct kernel_timeval {
    long tv_sec;
    long tv_usec;
};
#ifdef SYS_settimeofday
constexpr long kSettimeofdayCall = SYS_settimeofday;
#else
constexpr long kSettimeofdayCall = SYS_settimeofday_time32;
#endif

int open_device(const char *path, int flags, mode_t mode)
{
    return open(path, flags, mode);
}

int read_rtc(int fd, struct rtc_time *time)
{
    return ioctl(fd, RTC_RD_TIME, time);
}

int write_rtc(int fd, const struct rtc_time *time)
{
    return ioctl(fd, RTC_SET_TIME, time);
}

// stime() is gone from current C libraries; this is what it did.
int set_system_time(time_t t)
{
    struct timespec now = {};
    now.tv_sec = t;
    return clock_settime(CLOCK_REALTIME, &now);
}

// The time and the kernel's time zone in one system call, as the camera's
// C library passes them: current glibc refuses both at once (musl drops the
// zone), and setting the zone alone first would make the kernel's first such
// call shift the clock by the zone's offset.
int set_time_and_zone(const struct timeval *tv, const struct timezone *tz)
{
    if (tv == nullptr)
        return static_cast<int>(syscall(kSettimeofdayCall, nullptr, tz));
    kernel_timeval kernel_time = {};
    kernel_time.tv_sec = static_cast<long>(tv->tv_sec);
    kernel_time.tv_usec = static_cast<long>(tv->tv_usec);
    if (kernel_time.tv_sec != tv->tv_sec) {
        errno = EOVERFLOW; // past what the kernel's call can take (2038 on 32 bits)
        return -1;
    }
    if (kernel_time.tv_usec != tv->tv_usec) {
        errno = EINVAL; // no valid microsecond count
        return -1;
    }
    return static_cast<int>(syscall(kSettimeofdayCall, &kernel_time, tz));
}

} // namespace

const TimePlatform system_time_platform = {
    open_device, close, read_rtc, write_rtc, set_system_time, set_time_and_zone,
};

const TimePlatform *time_platform = &system_time_platform;

} // namespace corekit::clock_detail
