/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// A rate limit for diagnostic lines, in the manner of the kernel's printk
// rate limit: in each window of kDiagIntervalUs at most kDiagBurst lines of
// one call site are printed; the rest are counted, and the first line of the
// next window reports how many were suppressed. One record per call site
// (a static in the printing macro), so a flood of one kind never hides a
// rare line of another. Header-only, used by busline's printing macro; nothing
// here is exported.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <time.h>

namespace corekit {

constexpr uint64_t kDiagIntervalUs = 5000000;
constexpr unsigned kDiagBurst = 10;

// Bumped to make every site forget its window without a summary: tests that
// compare exact lines start from a clean slate, whatever earlier cases
// printed. Atomic builtins rather than <atomic>, which pulls the C++
// library's locale headers into the libraries.
inline unsigned g_diag_epoch = 0;
inline void diag_rate_limits_forget()
{
    __atomic_add_fetch(&g_diag_epoch, 1, __ATOMIC_RELAXED);
}

struct DiagVerdict {
    bool print;          // print this line
    unsigned suppressed; // lines dropped in the window that just ended
};

class DiagRateLimit {
public:
    // Thread-safe; the lock is a leaf, held for a few comparisons only, never
    // while printing.
    DiagVerdict admit()
    {
        const uint64_t now = now_us();
        const unsigned epoch = __atomic_load_n(&g_diag_epoch, __ATOMIC_RELAXED);
        pthread_mutex_lock(&lock_);
        DiagVerdict verdict{false, 0};
        if (epoch != epoch_) {
            epoch_ = epoch;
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
        pthread_mutex_unlock(&lock_);
        return verdict;
    }

private:
    static uint64_t now_us()
    {
        struct timespec ts = {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
    }

    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    uint64_t window_start_us_ = 0;
    unsigned printed_ = 0;
    unsigned suppressed_ = 0;
    unsigned epoch_ = 0;
};

} // namespace corekit
