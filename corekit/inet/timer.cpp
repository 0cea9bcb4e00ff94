// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Adding and deleting timers.
#include "corekit/inet/inet_internal.h"

#include "corekit/clock/clock.h"

using namespace corekit::inet_detail;

namespace {

// Expiries are microseconds on a 64-bit clock. A longer interval would wrap
// interval x 1000 (a zero or tiny period the catch-up divides by) or the
// expiry itself; half the range still allows some 292 000 years.
constexpr uint64_t kMaxIntervalMs = UINT64_MAX / 2000u;

} // namespace

extern "C" int inet_add_high_precision_timer_core(inet_handler *handler, inet_timer_cb callback, void *arg,
                                                  uint64_t interval_ms, int repeat)
{
    if (!handler || !callback || interval_ms == 0 || interval_ms > kMaxIntervalMs)
        return -1;
    if (repeat != INET_TIMER_PERIODIC && repeat != INET_TIMER_ONCE)
        return -1;

    MutexLock lock(&handler->mutex);
    auto *timer = static_cast<inet_timer *>(calloc(1, sizeof(inet_timer)));
    if (!timer)
        return -1;
    const int32_t id = draw_id(timer, &handler->timers);
    timer->id = id;
    timer->repeat = repeat;
    timer->interval = interval_ms;
    timer->expire = ostk_get_us() + interval_ms * 1000u;
    timer->callback = callback;
    timer->arg = arg;
    list_add(&timer->node, &handler->timers);
    // On the loop's own thread the loop is not waiting.
    const bool seen_by_loop = note_timer_on_loop_thread(handler, timer->expire);
    // The send needs no lock; the loop it wakes waits for none.
    lock.unlock();

    // The loop may be waiting longer than this timer's interval.
    if (!seen_by_loop)
        wakeup_send(handler);
    return id;
}

extern "C" int inet_add_timer_core(inet_handler *handler, inet_timer_cb callback, void *arg, uint32_t interval_s,
                                   int repeat)
{
    return inet_add_high_precision_timer_core(handler, callback, arg, static_cast<uint64_t>(interval_s) * 1000u,
                                              repeat);
}

extern "C" int inet_del_timer_core(inet_handler *handler, int timer_id)
{
    if (!handler)
        return -1;
    MutexLock lock(&handler->mutex);
    inet_timer *timer = find_by_id<inet_timer>(&handler->timers, timer_id);
    if (!timer)
        return -1;
    // The loop thread unlinks and frees it on its next walk.
    timer->callback = nullptr;
    return 0;
}
