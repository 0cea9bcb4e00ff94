// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The wall clock and the RTC: setting the system time and writing it through
// to the RTC as local time, and setting the system time from the RTC.
#include "corekit/clock/clock.h"
#include "corekit/clock/clock_internal.h"
#include "internal/scoped_lock.h"

#include <fcntl.h>

extern "C" {
pthread_mutex_t date_mutex = PTHREAD_MUTEX_INITIALIZER;
}

namespace corekit::clock_detail {

rtc_time_callbacks installed_rtc_callbacks = {nullptr, nullptr};

namespace {

struct RtcDevice {
    const char *path;
    mode_t mode; // no effect without O_CREAT; kept as the device was always opened
};
constexpr RtcDevice kRtcDevices[] = {
    {"/dev/rtc", 0},
    {"/dev/rtc0", 0},
    {"/dev/misc/rtc", 0666},
};

// struct rtc_time holds the first nine fields of struct tm, under the same
// names; this copies them either way.
template <typename To, typename From>
To copy_time_fields(const From &from)
{
    To to = {};
    to.tm_sec = from.tm_sec;
    to.tm_min = from.tm_min;
    to.tm_hour = from.tm_hour;
    to.tm_mday = from.tm_mday;
    to.tm_mon = from.tm_mon;
    to.tm_year = from.tm_year;
    to.tm_wday = from.tm_wday;
    to.tm_yday = from.tm_yday;
    to.tm_isdst = from.tm_isdst;
    return to;
}

// Writes t as local wall time (daylight saving not flagged) to the RTC.
int write_local_time(int fd, time_t t)
{
    struct tm local = {};
    if (localtime_r(&t, &local) == nullptr)
        return -1;
    local.tm_isdst = 0;
    const auto rtc = copy_time_fields<struct rtc_time>(local);
    return time_platform->write_rtc(fd, &rtc);
}

// The local time to set the system time from: 1 if there is one in *local,
// 0 if neither the RTC nor a callback gives one, -1 if reading the RTC failed.
int local_time_to_restore(struct tm *local)
{
    const int fd = rtc_open(O_RDONLY);
    if (fd < 0) {
        const auto get_time = installed_rtc_callbacks.get_time;
        return get_time != nullptr && get_time(local) == 0 ? 1 : 0;
    }
    struct rtc_time rtc = {};
    const int read_result = time_platform->read_rtc(fd, &rtc);
    time_platform->close(fd);
    if (read_result != 0)
        return -1;
    *local = copy_time_fields<struct tm>(rtc);
    return 1;
}

} // namespace

int rtc_open(int flags)
{
    for (const RtcDevice &device : kRtcDevices) {
        const int fd = time_platform->open(device.path, flags, device.mode);
        if (fd >= 0)
            return fd;
    }
    return -1;
}

} // namespace corekit::clock_detail

using corekit::clock_detail::installed_rtc_callbacks;
using corekit::clock_detail::rtc_open;
using corekit::clock_detail::time_platform;

extern "C" int ostk_has_rtc(void)
{
    corekit::MutexLock lock(&date_mutex);
    const int fd = rtc_open(O_WRONLY);
    if (fd < 0)
        return 0;
    time_platform->close(fd);
    return 1;
}

extern "C" int ostk_set_time(time_t t)
{
    corekit::MutexLock lock(&date_mutex);
    if (time_platform->set_system_time(t) != 0)
        return -1;

    const int fd = rtc_open(O_WRONLY);
    if (fd >= 0) {
        const int written = corekit::clock_detail::write_local_time(fd, t);
        time_platform->close(fd);
        return written == 0 ? 0 : -1;
    }
    if (installed_rtc_callbacks.set_time != nullptr) {
        struct tm local = {};
        if (localtime_r(&t, &local) != nullptr)
            installed_rtc_callbacks.set_time(&local);
    }
    return 0;
}

extern "C" int ostk_hwclock_s(void)
{
    corekit::MutexLock lock(&date_mutex);
    // The zone as the C library knows it when the call starts (mktime below
    // may update the variable).
    struct timezone zone = {};
    zone.tz_minuteswest = static_cast<int>(timezone / 60);
    zone.tz_dsttime = 0;

    struct tm local = {};
    const int found = corekit::clock_detail::local_time_to_restore(&local);
    if (found <= 0)
        return found;

    local.tm_isdst = -1;
    const time_t seconds = mktime(&local);
    if (seconds == static_cast<time_t>(-1))
        return -1; // not a time this zone has: leave the clock alone
    struct timeval now = {};
    now.tv_sec = seconds;
    return time_platform->settimeofday(&now, &zone) == 0 ? 0 : -1;
}

extern "C" int ostk_rtc_time_callback_init(const rtc_time_callbacks *cbs)
{
    if (cbs == nullptr || cbs->set_time == nullptr || cbs->get_time == nullptr)
        return -1;
    installed_rtc_callbacks = *cbs;
    return 0;
}
