// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The time call behind ostk_hwclock_s against the real kernel, from a user
// namespace: there the kernel reads and checks the record it is handed, then
// refuses to set the clock (no capability over this machine). A valid record
// therefore gives EPERM and a record with an impossible microsecond count
// EINVAL. Handed the C library's record where the kernel reads another (64-bit
// seconds to a 32-bit kernel, as musl's time_t is on 32-bit ARM), the kernel
// reads the high half of the seconds as the microseconds, and the invalid
// records pass as valid ones.
//
// C library only (no C++ runtime), so it runs in every build, the musl one
// too; exits 0 when every check passed.
#include "corekit/clock/clock_internal.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

namespace {

using corekit::clock_detail::system_time_platform;

// Refuses to go on where a wrong answer could set this machine's clock: in
// the first user namespace, which maps every id.
bool in_own_user_namespace()
{
    FILE *map = fopen("/proc/self/uid_map", "r");
    if (map == nullptr)
        return false;
    unsigned long inside = 0, outside = 0, count = 0;
    const int fields = fscanf(map, "%lu %lu %lu", &inside, &outside, &count);
    fclose(map);
    return fields != 3 || count != 4294967295ul;
}

struct Case {
    const char *behaviour;
    time_t seconds;
    long microseconds;
    int expected_errno;
};

// 2026-01-01 00:00:00 UTC.
constexpr time_t some_time = 1767225600;

const Case cases[] = {
    {"a valid time reaches the kernel's permission check", some_time, 999999, EPERM},
    {"a second's worth of microseconds is refused by the kernel", some_time, 1000000, EINVAL},
    {"negative microseconds are refused by the kernel", some_time, -1, EINVAL},
};

int failures = 0;

void check(const char *behaviour, int result, int expected_errno)
{
    const int got_errno = result == -1 ? errno : 0;
    const bool ok = result == -1 && got_errno == expected_errno;
    printf("%s %s: %d, %s (want -1, %s)\n", ok ? "ok" : "FAIL", behaviour, result, strerror(got_errno),
           strerror(expected_errno));
    if (!ok)
        failures++;
}

void check_case(const Case &c)
{
    struct timeval tv = {};
    tv.tv_sec = c.seconds;
    tv.tv_usec = static_cast<suseconds_t>(c.microseconds);
    errno = 0;
    check(c.behaviour, system_time_platform.settimeofday(&tv, nullptr), c.expected_errno);
}

// A time past what a 32-bit kernel's call takes fails before the call
// rather than reaching the kernel cut to 32 bits.
void check_seconds_past_the_call()
{
    if (sizeof(time_t) <= sizeof(long))
        return;
    // 2038-01-19 03:14:08 UTC, the first second a 32-bit long cannot hold.
    const unsigned long long first_second_past = static_cast<unsigned long long>(LONG_MAX) + 1u;
    struct timeval tv = {};
    tv.tv_sec = static_cast<time_t>(first_second_past);
    errno = 0;
    check("seconds past the 32-bit call are refused before it", system_time_platform.settimeofday(&tv, nullptr),
          EOVERFLOW);
}

} // namespace

int main()
{
    if (!in_own_user_namespace()) {
        printf("FAIL: run in a user namespace of its own (unshare --user), which cannot set the clock\n");
        return 1;
    }
    for (const Case &c : cases)
        check_case(c);
    check_seconds_past_the_call();
    printf("time call: %d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
