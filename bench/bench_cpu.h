/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// What a benchmark needs to report the board's cost beside wall time: the
// processor time of the calling thread and of the whole process (every
// thread, on any core), and the verdict printed next to each goal. The
// camera has one core, so processor time per operation is what a path
// costs there; scripts/bench.sh --one-core runs every benchmark pinned to
// one core, where wall time approaches it too.
#pragma once

#include <time.h>

namespace bench {

inline double cpu_clock_s(clockid_t clock)
{
    timespec ts = {};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline double thread_cpu_s()
{
    return cpu_clock_s(CLOCK_THREAD_CPUTIME_ID);
}
inline double process_cpu_s()
{
    return cpu_clock_s(CLOCK_PROCESS_CPUTIME_ID);
}
inline double wall_s()
{
    return cpu_clock_s(CLOCK_MONOTONIC);
}

inline const char *verdict(bool met)
{
    return met ? "met" : "NOT MET";
}

} // namespace bench
