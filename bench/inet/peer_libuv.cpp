// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// libuv (epoll on Linux, its only backend there) under the same loads.
#include "bench/inet/bench.h"

#include "bench/bench_cpu.h"

#ifdef HAVE_LIBUV

#include <uv.h>

#include <semaphore.h>
#include <thread>

namespace bench {

namespace {

// libuv timers may only be started on the loop thread: another thread asks
// through an async handle, whose callback starts the 1 ms timer.
struct WakeProbe {
    // Posted by the loop thread and waited on by the measuring thread. fired_us is written before
    // the post, so it needs no lock of its own.
    sem_t fired;
    uint64_t fired_us = 0;
    uv_timer_t timer;
    uv_async_t ask;
    uv_async_t stop;
};

void on_wake_timer(uv_timer_t *timer)
{
    auto *probe = static_cast<WakeProbe *>(timer->data);
    probe->fired_us = now_us();
    sem_post(&probe->fired);
}

void on_ask(uv_async_t *ask)
{
    auto *probe = static_cast<WakeProbe *>(ask->data);
    // libuv counts a timer from the loop's cached time, so a stale value would make it due too
    // early.
    uv_update_time(ask->loop);
    // The delay is in milliseconds, 1000 / 1000 = 1, and the repeat of 0 makes it fire once per
    // request.
    uv_timer_start(&probe->timer, on_wake_timer, kRequestedDelayUs / 1000, 0);
}

void on_stop(uv_async_t *stop)
{
    // uv_stop is not thread-safe, so it is called here on the loop thread; the async send that led
    // here has also woken the loop.
    uv_stop(stop->loop);
}

struct PassCounter {
    uv_loop_t *loop = nullptr;
    int seen = 0;
    int warmup = 0;
    int target = 0;
    uint64_t start_ns = 0;
    uint64_t end_ns = 0;
    double start_cpu_s = 0;
    double end_cpu_s = 0;
};
PassCounter g_passes;

// Nothing reads the byte, so the poll handle reports it again in the next iteration and the calls
// count iterations. For 20000 passes the timed stretch runs from call 2000 to call 22000.
void on_ready(uv_poll_t *, int, int)
{
    ++g_passes.seen;
    if (g_passes.seen == g_passes.warmup) {
        g_passes.start_ns = now_ns();
        g_passes.start_cpu_s = thread_cpu_s();
    }
    if (g_passes.seen == g_passes.warmup + g_passes.target) {
        g_passes.end_ns = now_ns();
        g_passes.end_cpu_s = thread_cpu_s();
        uv_stop(g_passes.loop);
    }
}

void on_idle_poll(uv_poll_t *, int, int) {}
void on_idle_timer(uv_timer_t *) {}

void close_handle(uv_handle_t *handle, void *)
{
    // Closing a handle twice aborts in libuv, so handles already on their way out are skipped.
    if (!uv_is_closing(handle))
        uv_close(handle, nullptr);
}

} // namespace

PeerResult run_libuv(int wake_samples, int passes)
{
    PeerResult result;
    uv_loop_t loop;
    if (uv_loop_init(&loop) != 0)
        return result;
    result.name = std::string("libuv ") + uv_version_string();
    result.backend = "epoll";

    WakeProbe probe;
    sem_init(&probe.fired, 0, 0);
    uv_timer_init(&loop, &probe.timer);
    probe.timer.data = &probe;
    uv_async_init(&loop, &probe.ask, on_ask);
    probe.ask.data = &probe;
    // The open async handles also keep uv_run from returning while no timer is active.
    uv_async_init(&loop, &probe.stop, on_stop);
    std::thread runner([&loop] { uv_run(&loop, UV_RUN_DEFAULT); });
    for (int i = 0; i < wake_samples; ++i) {
        settle();
        const uint64_t asked = now_us();
        // Several sends may merge into one callback; waiting for the timer before the next send
        // keeps one request to one sample.
        uv_async_send(&probe.ask);
        sem_wait(&probe.fired);
        result.wake_latency_us.push_back(probe.fired_us - asked);
    }
    uv_async_send(&probe.stop);
    runner.join();
    sem_destroy(&probe.fired);

    std::vector<int> fds;
    // Sized up front, because libuv keeps pointers to the handles and a growing vector would move
    // them.
    std::vector<uv_poll_t> polls(kIdleSockets + 1);
    std::vector<uv_timer_t> timers(kIdleTimers);
    std::vector<int> idle = idle_descriptors(kIdleSockets, &fds);
    for (size_t i = 0; i < idle.size(); ++i) {
        uv_poll_init(&loop, &polls[i], idle[i]);
        uv_poll_start(&polls[i], UV_READABLE, on_idle_poll);
    }
    for (auto &timer : timers) {
        uv_timer_init(&loop, &timer);
        // 1000 * 1000 ms is 1000 seconds, for both first expiry and repeat, so these stay idle
        // throughout.
        uv_timer_start(&timer, on_idle_timer, 1000 * 1000, 1000 * 1000);
    }
    // The last slot, index 100, is reserved for the busy socket even if fewer idle pairs could be
    // made.
    uv_poll_t &ready = polls[kIdleSockets];
    uv_poll_init(&loop, &ready, always_readable(&fds));
    uv_poll_start(&ready, UV_READABLE, on_ready);

    g_passes = PassCounter{&loop, 0, passes / 10, passes, 0, 0};
    // The loop can run again here because the earlier stop request was cleared when uv_run
    // returned.
    uv_run(&loop, UV_RUN_DEFAULT);
    result.pass_ns = static_cast<double>(g_passes.end_ns - g_passes.start_ns) / passes;
    result.pass_cpu_ns = (g_passes.end_cpu_s - g_passes.start_cpu_s) * 1e9 / passes;

    // Reaches the handles of both phases, including the timer and async handles inside probe.
    uv_walk(&loop, close_handle, nullptr);
    // uv_close only begins the closing. This run completes it, without which uv_loop_close would
    // report the loop as busy and the handles could not be released.
    uv_run(&loop, UV_RUN_DEFAULT);
    uv_loop_close(&loop);
    close_all(fds);
    return result;
}

} // namespace bench

#else

namespace bench {
// Lets callers link without libuv; the empty name marks the loop as not measured.
PeerResult run_libuv(int, int)
{
    return PeerResult{};
}
} // namespace bench

#endif
