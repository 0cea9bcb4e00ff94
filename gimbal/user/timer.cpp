// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Substitute for the board's periodic timer service. In deterministic mode
// the caller fires each tick by hand; in real-time mode one thread per timer
// calls the callback at the programmed rate. Either way the callback runs
// with the interrupt stand-in lock held, like a timer interrupt.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <thread>

#include "gimbal/user/user.h"
#include "gimbal/user/user_internal.h"

namespace gimbal_user {
namespace {

using Clock = std::chrono::steady_clock;

struct Timer {
    int id = 0;
    bool realtime = false;
    std::mutex lock;
    std::condition_variable wake;
    bool active = false;
    bool quit = false;
    uint64_t generation = 0; // bumped by every start
    gimbal_timer_fn callback = nullptr;
    void *arg = nullptr;
    int32_t hz = 0;
    uint64_t ticks = 0;
    uint64_t starts = 0;
    std::vector<TimerRate> rates;
    std::thread thread;
};

// Never destroyed: a process may exit with timer threads still waiting on
// their records (the module not unloaded); the exit ends them.
std::mutex &g_registry_lock = *new std::mutex;
std::map<int, std::unique_ptr<Timer>> &g_timers = *new std::map<int, std::unique_ptr<Timer>>;

Timer *find_timer(int id)
{
    std::lock_guard<std::mutex> guard(g_registry_lock);
    auto it = g_timers.find(id);
    return it == g_timers.end() ? nullptr : it->second.get();
}

Clock::duration period_of(int32_t hz, bool first)
{
    if (hz > 0)
        return std::chrono::nanoseconds(1000000000LL / hz);
    // A start at rate 0 (the first motion) still gets its first tick at once.
    return first ? Clock::duration::zero() : std::chrono::milliseconds(1);
}

// Calls the callback once; the caller holds t.lock through `held`.
// Returns the callback's result.
int32_t call_once(Timer &t, std::unique_lock<std::mutex> &held)
{
    gimbal_timer_fn cb = t.callback;
    void *arg = t.arg;
    uint64_t generation = t.generation;
    t.ticks++;
    held.unlock();
    int32_t r;
    {
        std::lock_guard<std::recursive_mutex> tick(detail::tick_lock());
        detail::g_total_ticks.fetch_add(1);
        r = cb(arg);
    }
    held.lock();
    // A start that came while the callback ran keeps the timer going.
    if (r == 0 && t.generation == generation)
        t.active = false;
    return r;
}

void realtime_loop(Timer *t)
{
    std::unique_lock<std::mutex> held(t->lock);
    for (;;) {
        t->wake.wait(held, [t] { return t->active || t->quit; });
        if (t->quit)
            return;
        uint64_t generation = t->generation;
        Clock::time_point next = Clock::now() + period_of(t->hz, true);
        while (t->active && !t->quit && t->generation == generation) {
            if (t->wake.wait_until(held, next, [t, generation] { return t->quit || t->generation != generation; }))
                break;
            call_once(*t, held);
            // Keeps the last cycle's generation when a restart happened
            // inside the callback; the outer loop then starts afresh.
            next += period_of(t->hz, false);
            Clock::time_point now = Clock::now();
            if (next < now)
                next = now;
        }
    }
}

// The board's timer service hands out one word; here it is the record.
Timer *timer_of_handle(unsigned long handle)
{
    return reinterpret_cast<Timer *>(handle); // NOLINT(performance-no-int-to-ptr): the handle is the record's address
}

} // namespace

namespace detail {

int hrtimer_init(void *record, int id)
{
    auto t = std::make_unique<Timer>();
    Timer *raw = t.get();
    raw->id = id;
    raw->realtime = timer_mode() == TimerMode::realtime;
    {
        std::lock_guard<std::mutex> guard(g_registry_lock);
        if (g_timers.count(id))
            return -1; // one timer per id, like the board's service
        g_timers[id] = std::move(t);
    }
    if (raw->realtime)
        raw->thread = std::thread(realtime_loop, raw);
    *static_cast<unsigned long *>(record) = reinterpret_cast<unsigned long>(raw);
    return 0;
}

int hrtimer_start(unsigned long handle, gimbal_timer_fn callback, void *arg, int32_t hz)
{
    Timer *t = timer_of_handle(handle);
    if (!t)
        return -1;
    std::lock_guard<std::mutex> guard(t->lock);
    t->callback = callback;
    t->arg = arg;
    t->hz = hz;
    t->rates.push_back({true, hz});
    t->generation++;
    t->starts++;
    t->active = true;
    t->wake.notify_all();
    return 0;
}

int hrtimer_set_hz(unsigned long handle, int32_t hz)
{
    Timer *t = timer_of_handle(handle);
    if (!t)
        return -1;
    std::lock_guard<std::mutex> guard(t->lock);
    t->hz = hz;
    t->rates.push_back({false, hz});
    return 0;
}

int hrtimer_deinit(unsigned long handle)
{
    Timer *t = timer_of_handle(handle);
    if (!t)
        return -1;
    {
        std::lock_guard<std::mutex> guard(t->lock);
        t->quit = true;
        t->active = false;
        t->wake.notify_all();
    }
    if (t->thread.joinable())
        t->thread.join();
    return 0;
}

void timers_reset()
{
    std::map<int, std::unique_ptr<Timer>> old;
    {
        std::lock_guard<std::mutex> guard(g_registry_lock);
        old.swap(g_timers);
    }
    for (auto &entry : old)
        hrtimer_deinit(reinterpret_cast<unsigned long>(entry.second.get()));
    detail::g_total_ticks.store(0);
}

} // namespace detail

std::vector<TimerRate> timer_rates(int id)
{
    Timer *t = find_timer(id);
    if (!t)
        return {};
    std::lock_guard<std::mutex> guard(t->lock);
    return t->rates;
}

std::vector<int32_t> timer_set_hz_rates(int id)
{
    std::vector<int32_t> out;
    for (const TimerRate &r : timer_rates(id)) {
        if (!r.start)
            out.push_back(r.hz);
    }
    return out;
}

bool timer_active(int id)
{
    Timer *t = find_timer(id);
    if (!t)
        return false;
    std::lock_guard<std::mutex> guard(t->lock);
    return t->active;
}

int32_t timer_hz(int id)
{
    Timer *t = find_timer(id);
    if (!t)
        return 0;
    std::lock_guard<std::mutex> guard(t->lock);
    return t->hz;
}

uint64_t timer_start_count(int id)
{
    Timer *t = find_timer(id);
    if (!t)
        return 0;
    std::lock_guard<std::mutex> guard(t->lock);
    return t->starts;
}

uint64_t timer_ticks(int id)
{
    Timer *t = find_timer(id);
    if (!t)
        return 0;
    std::lock_guard<std::mutex> guard(t->lock);
    return t->ticks;
}

uint64_t total_ticks()
{
    return detail::g_total_ticks.load();
}

bool fire_tick(int id)
{
    Timer *t = find_timer(id);
    if (!t)
        return false;
    std::unique_lock<std::mutex> held(t->lock);
    if (!t->active || t->realtime)
        return false;
    call_once(*t, held);
    return true;
}

long run_until_idle(int id, long max_ticks)
{
    long fired = 0;
    for (;;) {
        if (fire_tick(id)) {
            if (++fired >= max_ticks)
                return -1;
            continue;
        }
        if (work_idle() && !timer_active(id))
            return fired;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

} // namespace gimbal_user
