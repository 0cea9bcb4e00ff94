/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// Sleeping a whole interval on the calling thread. Header-only, shared by
// the C++ inside corekit and busline; never installed.
#pragma once

#include <errno.h>
#include <stdint.h>
#include <time.h>

namespace corekit {

// Sleeps us microseconds; a signal does not cut the sleep short. nanosleep
// rather than usleep: usleep may refuse a full second.
inline void sleep_us(uint64_t us)
{
    timespec wait;
    wait.tv_sec = static_cast<time_t>(us / 1000000u);
    wait.tv_nsec = static_cast<long>(us % 1000000u * 1000u);
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

} // namespace corekit
