// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
#include "bench/clock_reads.h"

#include <dlfcn.h>
#include <time.h>

#include <atomic>

namespace {

// Counts clock_gettime calls by defining that function itself and forwarding each call to the next
// definition in link order.
std::atomic<unsigned long> g_clock_reads{0};

} // namespace

extern "C" int clock_gettime(clockid_t clock, struct timespec *ts)
{
    using ClockGettime = int (*)(clockid_t, struct timespec *);
    // Resolved once, on the first call; RTLD_NEXT skips this definition, which would otherwise
    // call itself.
    static const auto next = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
    g_clock_reads.fetch_add(1, std::memory_order_relaxed);
    return next(clock, ts);
}

unsigned long bench::clock_reads()
{
    return g_clock_reads.load(std::memory_order_relaxed);
}
