/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// A rate limit for diagnostic lines, in the manner of the kernel's printk
// rate limit: in each window of kDiagIntervalUs at most kDiagBurst lines of
// one call site are printed; the rest are counted, and the first line of the
// next window reports how many were suppressed. One record per call site
// (a static at the site), so a flood of one kind never hides a rare line of
// another. Used by busline's printing macros; nothing here is exported.
//
// Every site makes one call (diag_printf, diag_report): the code that judges
// and prints is out of line, once per library, so a site costs a few
// instructions and its record, not a copy of the limiter.
#pragma once

#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include "internal/error_text.h"

namespace corekit {

constexpr uint64_t kDiagIntervalUs = 5000000;
constexpr unsigned kDiagBurst = 10;

using DiagClock = uint64_t (*)();

inline uint64_t diag_monotonic_us()
{
    struct timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The nanoseconds (below 10^9) divided in 32 bits: ARMv5 divides 64-bit
    // numbers only through a helper library.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint32_t>(ts.tv_nsec) / 1000u;
}

// What every site's record is read and written under: a leaf lock, held for
// a few comparisons only, never while reading the clock or printing. One
// for all sites keeps each site's record small.
struct DiagShared {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    // The windows' clock: tests set one of their own to step through them
    // (read without the lock: a system call on the board).
    DiagClock clock = diag_monotonic_us;
    // Bumped to make every site forget its window without a summary.
    unsigned epoch = 0;
};
inline constinit DiagShared g_diag;

// Tests that compare exact lines start from a clean slate, whatever earlier
// cases printed.
inline void diag_rate_limits_forget()
{
    pthread_mutex_lock(&g_diag.lock);
    g_diag.epoch++;
    pthread_mutex_unlock(&g_diag.lock);
}

// Sets the windows' clock (diag_monotonic_us is the real one).
inline void diag_set_clock(DiagClock clock)
{
    __atomic_store_n(&g_diag.clock, clock, __ATOMIC_RELAXED);
}

struct DiagVerdict {
    bool print;          // print this line
    unsigned suppressed; // lines dropped in the window that just ended
};

class DiagRateLimit {
public:
    // Thread-safe.
    [[gnu::noinline]] DiagVerdict admit()
    {
        const uint64_t now = __atomic_load_n(&g_diag.clock, __ATOMIC_RELAXED)();
        pthread_mutex_lock(&g_diag.lock);
        DiagVerdict verdict{false, 0};
        if (g_diag.epoch != epoch_) {
            epoch_ = g_diag.epoch;
            printed_ = 0;
            suppressed_ = 0;
        }
        // `now` was read before the lock: a thread that read it earlier than
        // the one that opened this window belongs to this window too.
        const bool window_over = now > window_start_us_ && now - window_start_us_ >= kDiagIntervalUs;
        if (printed_ == 0 || window_over) {
            verdict.suppressed = suppressed_;
            window_start_us_ = now;
            printed_ = 0;
            suppressed_ = 0;
        }
        if (printed_ < kDiagBurst) {
            printed_++;
            verdict.print = true;
        } else if (suppressed_ < UINT32_MAX) {
            suppressed_++;
        }
        pthread_mutex_unlock(&g_diag.lock);
        return verdict;
    }

private:
    uint64_t window_start_us_ = 0;
    unsigned printed_ = 0;
    unsigned suppressed_ = 0;
    unsigned epoch_ = 0;
};

// Prints "[func()]:[line]: " and the text, or counts it, as the site's
// limit says; the site's first line in a later window is preceded by
// "[func()]:[line]: N lines suppressed". Both go out under stdout's lock, so
// no other thread's line lands between the prefix and the text.
[[gnu::noinline, gnu::format(printf, 4, 0)]] inline void diag_vprintf(DiagRateLimit &site, const char *func, int line,
                                                                      const char *fmt, va_list args)
{
    const DiagVerdict verdict = site.admit();
    if (verdict.suppressed == 0 && !verdict.print)
        return;
    flockfile(stdout);
    if (verdict.suppressed != 0)
        printf("[%s()]:[%d]: %u lines suppressed\n", func, line, verdict.suppressed);
    if (verdict.print) {
        printf("[%s()]:[%d]: ", func, line);
        vprintf(fmt, args);
    }
    funlockfile(stdout);
}

[[gnu::format(printf, 4, 5)]] inline void diag_printf(DiagRateLimit &site, const char *func, int line, const char *fmt,
                                                      ...)
{
    va_list args;
    va_start(args, fmt);
    diag_vprintf(site, func, line, fmt, args);
    va_end(args);
}

// A failed platform call: "[func()]:[line]: text: strerror(errno)"; errno is
// kept for the caller.
[[gnu::noinline]] inline void diag_report(DiagRateLimit &site, const char *func, int line, const char *text)
{
    const int saved = errno;
    char buffer[64];
    diag_printf(site, func, line, "%s: %s\n", text, error_text(saved, buffer));
    errno = saved;
}

} // namespace corekit
