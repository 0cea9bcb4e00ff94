// Monotonic and uptime clocks. Both are stateless and lock-free so that any
// thread, the event loop included, can read them at any time.
#include "corekit/clock/clock.h"

#include <sys/sysinfo.h>
#include <time.h>

extern "C" uint64_t ostk_get_us(void)
{
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 64-bit arithmetic throughout: time_t and long are 32 bits on the target.
    return static_cast<uint64_t>(now.tv_sec) * 1000000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

extern "C" long get_sys_uptime(void)
{
    struct sysinfo info = {};
    sysinfo(&info);
    return info.uptime;
}
