// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// GPIO recorder, mutexes, sleeps, interrupt masking and the log.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <pthread.h>
#include <time.h>

#include "gimbal/user/user.h"
#include "gimbal/user/user_internal.h"

namespace gimbal_user {
namespace detail {

// Backs the driver's service table with ordinary process facilities: pthread mutexes, nanosleep,
// and in-memory records of GPIO writes and log lines. install() clears those records and resets
// the timers before it hands the table over; the functions after it read or steer what calls
// through the table leave behind. GPIO state and log state each have a mutex of their own, while
// every command lock points at the one recursive lock returned here.
std::recursive_mutex &tick_lock()
{
    static std::recursive_mutex lock;
    return lock;
}

std::atomic<uint32_t> g_total_ticks{0};

} // namespace detail

namespace {

struct GpioState {
    std::mutex lock;
    std::vector<GpioWrite> writes;
    std::map<unsigned, int> levels;
    std::map<unsigned, bool> held;
    unsigned requests = 0;
    // A nonzero value is returned by the next request, which also clears it; 0 means no failure is
    // pending.
    int fail_next = 0;
    bool record = true;
};

GpioState &gpio()
{
    static GpioState state;
    return state;
}

struct LogState {
    std::mutex lock;
    std::vector<LogLine> lines;
    bool echo = false;
};

LogState &logs()
{
    static LogState state;
    return state;
}

TimerMode g_mode = TimerMode::deterministic;

int gpio_request_array(const motor_gpio *gpios, unsigned count)
{
    GpioState &g = gpio();
    std::lock_guard<std::mutex> guard(g.lock);
    // Counted before the outcome is known, so failed and busy requests are included.
    g.requests++;
    if (g.fail_next != 0) {
        int r = g.fail_next;
        g.fail_next = 0;
        return r;
    }
    for (unsigned i = 0; i < count; i++) {
        if (g.held[gpios[i].gpio])
            return -EBUSY;
    }
    for (unsigned i = 0; i < count; i++)
        g.held[gpios[i].gpio] = true;
    return 0;
}

void gpio_set_raw_value(unsigned gpio_number, int value)
{
    GpioState &g = gpio();
    std::lock_guard<std::mutex> guard(g.lock);
    if (g.record)
        g.writes.push_back({detail::g_total_ticks.load(), gpio_number, value});
    // Levels follow every write, even while recording is off.
    g.levels[gpio_number] = value;
}

void gpio_free_array(const motor_gpio *gpios, unsigned count)
{
    GpioState &g = gpio();
    std::lock_guard<std::mutex> guard(g.lock);
    for (unsigned i = 0; i < count; i++)
        g.held[gpios[i].gpio] = false;
}

int mutex_init(gimbal_mutex *lock, const char *)
{
    // lock->impl owns this heap mutex until mutex_destroy() deletes it, so each init needs one
    // destroy. Default attributes make it non-recursive, unlike the command lock.
    auto *m = new pthread_mutex_t;
    pthread_mutex_init(m, nullptr);
    lock->impl = m;
    return 0;
}

void mutex_destroy(gimbal_mutex *lock)
{
    auto *m = static_cast<pthread_mutex_t *>(lock->impl);
    pthread_mutex_destroy(m);
    delete m;
    lock->impl = nullptr;
}

void mutex_lock(gimbal_mutex *lock)
{
    pthread_mutex_lock(static_cast<pthread_mutex_t *>(lock->impl));
}

void mutex_unlock(gimbal_mutex *lock)
{
    pthread_mutex_unlock(static_cast<pthread_mutex_t *>(lock->impl));
}

// Kept per thread, so thread_sleeps() returns only the caller's own sleeps; install() does not
// clear them.
thread_local std::vector<unsigned> t_sleeps;

void sleep_ms(unsigned ms)
{
    t_sleeps.push_back(ms);
    // The nanosecond part must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // An interrupted nanosleep stores the remaining time back in ts, so the retry sleeps only for
    // the rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Every axis shares the one lock that whoever calls a timer callback holds.
int cmd_lock_init(gimbal_cmd_lock *lock)
{
    lock->impl = &detail::tick_lock();
    return 0;
}

void cmd_lock_destroy(gimbal_cmd_lock *lock)
{
    // Only the pointer is dropped, because the lock is static and other axes may still use it.
    lock->impl = nullptr;
}

// The holder may lock again, but each call needs its own cmd_unlock(). The returned 0 is a
// placeholder that cmd_unlock() ignores.
unsigned long cmd_lock(gimbal_cmd_lock *lock)
{
    static_cast<std::recursive_mutex *>(lock->impl)->lock();
    return 0;
}

void cmd_unlock(gimbal_cmd_lock *lock, unsigned long)
{
    static_cast<std::recursive_mutex *>(lock->impl)->unlock();
}

__attribute__((format(printf, 2, 3))) void log_line(int level, const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    (void)vsnprintf(buf, sizeof(buf), fmt, ap); // a longer line is cut
    va_end(ap);
    LogState &l = logs();
    std::lock_guard<std::mutex> guard(l.lock);
    l.lines.push_back({level, buf});
    if (l.echo) {
        static const char *const names[] = {"", "<err> ", "<info> "};
        // A level outside 0 to 2 selects the empty prefix, which keeps the index within the array.
        fprintf(stderr, "%s%s", names[level >= 0 && level <= 2 ? level : 0], buf);
    }
}

// Entries are matched by position, so their order must follow the members of gimbal_services.
const gimbal_services g_services = {
    gpio_request_array,
    gpio_set_raw_value,
    gpio_free_array,
    mutex_init,
    mutex_destroy,
    mutex_lock,
    mutex_unlock,
    sleep_ms,
    detail::work_init,
    detail::work_destroy,
    detail::work_queue,
    detail::work_flush,
    cmd_lock_init,
    cmd_lock_destroy,
    cmd_lock,
    cmd_unlock,
    log_line,
    detail::hrtimer_init,
    detail::hrtimer_start,
    detail::hrtimer_set_hz,
    detail::hrtimer_deinit,
};

} // namespace

void install(TimerMode mode)
{
    g_mode = mode;
    {
        GpioState &g = gpio();
        std::lock_guard<std::mutex> guard(g.lock);
        g.writes.clear();
        g.levels.clear();
        g.held.clear();
        g.requests = 0;
        g.fail_next = 0;
        g.record = true;
    }
    log_clear();
    detail::timers_reset();
    gimbal_services_install(&g_services);
}

TimerMode timer_mode()
{
    return g_mode;
}

std::vector<GpioWrite> gpio_writes()
{
    GpioState &g = gpio();
    std::lock_guard<std::mutex> guard(g.lock);
    return g.writes;
}

void gpio_clear_writes()
{
    GpioState &g = gpio();
    std::lock_guard<std::mutex> guard(g.lock);
    g.writes.clear();
}

void gpio_record_writes(bool on)
{
    GpioState &g = gpio();
    std::lock_guard<std::mutex> guard(g.lock);
    g.record = on;
}

int gpio_level(unsigned gpio_number)
{
    GpioState &g = gpio();
    std::lock_guard<std::mutex> guard(g.lock);
    auto it = g.levels.find(gpio_number);
    // -1 means no write to this line since the last install().
    return it == g.levels.end() ? -1 : it->second;
}

bool gpio_held(unsigned gpio_number)
{
    GpioState &g = gpio();
    std::lock_guard<std::mutex> guard(g.lock);
    // find() keeps a query from adding an entry, as operator[] would.
    auto it = g.held.find(gpio_number);
    return it != g.held.end() && it->second;
}

unsigned gpio_request_count()
{
    GpioState &g = gpio();
    std::lock_guard<std::mutex> guard(g.lock);
    return g.requests;
}

void gpio_fail_next_request(int result)
{
    GpioState &g = gpio();
    std::lock_guard<std::mutex> guard(g.lock);
    g.fail_next = result;
}

std::vector<unsigned> thread_sleeps()
{
    return t_sleeps;
}

std::vector<LogLine> log_lines()
{
    LogState &l = logs();
    std::lock_guard<std::mutex> guard(l.lock);
    return l.lines;
}

void log_clear()
{
    LogState &l = logs();
    std::lock_guard<std::mutex> guard(l.lock);
    // The echo setting is left as it was, also across install().
    l.lines.clear();
}

bool log_contains(int level, const std::string &text)
{
    // Searches a copy, so the log lock is not held during the comparison. The whole text must
    // match, including any trailing newline.
    for (const LogLine &line : log_lines()) {
        if (line.level == level && line.text == text)
            return true;
    }
    return false;
}

int log_count(const std::string &text)
{
    int n = 0;
    for (const LogLine &line : log_lines()) {
        if (line.text == text)
            n++;
    }
    return n;
}

void log_echo(bool on)
{
    LogState &l = logs();
    std::lock_guard<std::mutex> guard(l.lock);
    l.echo = on;
}

} // namespace gimbal_user
