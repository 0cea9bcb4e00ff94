// Conversions behind the monotonic clock, kept apart so they can be checked
// with chosen clock readings.
#pragma once

#include <stdint.h>
#include <time.h>

namespace corekit::clock_detail {

// Whole microseconds of a clock reading; the sub-microsecond rest is
// dropped. 64-bit throughout: time_t and long are 32 bits on the target.
constexpr uint64_t timespec_to_us(const timespec &t)
{
    return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

// Seconds since boot as sysinfo counts them: a second that has begun
// counts whole.
constexpr long boottime_to_uptime(const timespec &t)
{
    return static_cast<long>(t.tv_sec) + (t.tv_nsec != 0 ? 1 : 0);
}

} // namespace corekit::clock_detail
