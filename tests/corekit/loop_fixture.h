/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// A loop handler of its own per test, run in a real thread, and probes that
// show when the loop passes. Everything the handler owns is released when
// the fixture goes, so tests leave no socket file in /tmp.
#pragma once

#include "corekit/inet/inet.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace looptest {

// A 64-bit value shared between threads; ARMv5 has no lock-free 64-bit
// atomics.
class SharedU64 {
public:
    uint64_t load()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }
    void store(uint64_t value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        value_ = value;
    }
    // Stores value only while nothing was stored yet.
    void store_first(uint64_t value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (value_ == 0)
            value_ = value;
    }

private:
    std::mutex mutex_;
    uint64_t value_ = 0;
};

class Loop {
public:
    explicit Loop(const char *thread_name = "ck_loop_test");
    ~Loop();
    Loop(const Loop &) = delete;
    Loop &operator=(const Loop &) = delete;

    inet_handler *h() const { return handler_; }

    void start();
    // Stops the loop and waits for its thread; wakes it so this is quick.
    void stop();
    // Sends a datagram to the wake-up socket, as adding a timer does.
    void poke();

    // A connected Unix stream pair, closed when the fixture goes (after the
    // loop has stopped, so no registered descriptor is closed under it).
    std::pair<int, int> socket_pair();

    // Registers a socket whose pre_select hook counts passes. One probe per
    // process at a time.
    void add_pass_probe();
    // Keeps the loop passing every few milliseconds.
    void keep_busy(uint64_t interval_ms = 5);

    // Runs fn with the handler's mutex held (records may be inspected).
    template <typename Fn>
    auto locked(Fn fn)
    {
        pthread_mutex_lock(&handler_->mutex);
        auto result = fn();
        pthread_mutex_unlock(&handler_->mutex);
        return result;
    }
    int timer_count();
    int socket_count();

private:
    void release();

    inet_handler *handler_ = nullptr;
    std::thread thread_;
    std::vector<int> fds_;
};

// Closes standard input for a scope, so the next descriptor made is 0, and
// gives it back at the end if 0 is free again then (whatever took 0 was
// closed first). Declare it before what must be gone when it is restored.
class StandardInputClosed {
public:
    StandardInputClosed() : saved_(dup(0)) { close(0); }
    ~StandardInputClosed()
    {
        if (saved_ < 0)
            return;
        if (fcntl(0, F_GETFD) == -1)
            dup2(saved_, 0);
        close(saved_);
    }
    StandardInputClosed(const StandardInputClosed &) = delete;
    StandardInputClosed &operator=(const StandardInputClosed &) = delete;

private:
    int saved_;
};

// The probe's pre_select hook: counts a pass and returns maxfd unchanged.
// Any record may carry it (one counting record per process at a time).
int count_pass(int maxfd, fd_set *read, fd_set *write);
void reset_passes();
// Counts of the pass probe.
int passes();
uint64_t last_pass_us();
// Waits until passes() reaches at least count; false on timeout.
bool wait_passes(int count, int timeout_ms = 3000);

inet_timer *timer_with_arg(inet_handler *handler, const void *arg);

} // namespace looptest
