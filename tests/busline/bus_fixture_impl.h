/*
 * Supplies a monotonic millisecond clock and a loop that pumps an endpoint until a condition holds
 * or time runs out.
 */
#pragma once

#include <poll.h>
#include <time.h>

namespace bustest {

inline long long monotonic_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

template <class Pred> bool pump_until(dms_handler *h, Pred pred, int timeout_ms)
{
    long long deadline = monotonic_ms() + timeout_ms;
    for (;;) {
        // Tested before the deadline, so a zero timeout still checks once.
        if (pred())
            return true;
        long long left = deadline - monotonic_ms();
        if (left <= 0)
            return false;
        pump_once(h, left < 20 ? static_cast<int>(left) : 20);
    }
}

} // namespace bustest
