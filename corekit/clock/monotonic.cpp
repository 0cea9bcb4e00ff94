// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Monotonic and uptime clocks. Both are stateless and lock-free so that any
// thread, the event loop included, can read them at any time.
#include "corekit/clock/clock.h"
#include "corekit/clock/clock_internal.h"

#include <sys/sysinfo.h>

extern "C" uint64_t ostk_get_us(void)
{
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return corekit::clock_detail::timespec_to_us(now);
}

// The boot-time clock gives sysinfo's uptime without the memory and load
// figures sysinfo also gathers, at a small part of its cost: the resolver
// reads the uptime on every cached hand-out.
extern "C" long get_sys_uptime(void)
{
    struct timespec now = {};
    if (clock_gettime(CLOCK_BOOTTIME, &now) == 0)
        return corekit::clock_detail::boottime_to_uptime(now);
    struct sysinfo info = {};
    sysinfo(&info);
    return info.uptime;
}
