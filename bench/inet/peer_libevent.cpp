// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// libevent, forced onto its select backend, under the same loads.
#include "bench/inet/bench.h"

#include "bench/bench_cpu.h"

#ifdef HAVE_LIBEVENT

#include <event2/event.h>
#include <event2/thread.h>

#include <cstdio>
#include <cstring>
#include <semaphore.h>
#include <thread>

namespace bench {

namespace {

// Measures libevent's timer wake-ups from another thread, then its cost per pass, on one event
// base. run_libevent first runs the base on a helper thread and re-arms a single timer for each
// sample, with on_wake_timer reporting through WakeProbe. After joining that thread it adds the
// idle events and dispatches on the calling thread, where on_ready counts passes in g_passes and
// breaks the loop. A base that does not use select is rejected before anything is measured.
struct WakeProbe {
    sem_t fired;
    uint64_t fired_us = 0;
};

void on_wake_timer(evutil_socket_t, short, void *arg)
{
    auto *probe = static_cast<WakeProbe *>(arg);
    // The semaphore post publishes this value to the waiting thread, so it has to be written
    // first.
    probe->fired_us = now_us();
    sem_post(&probe->fired);
}

struct PassCounter {
    event_base *base = nullptr;
    int seen = 0;
    int warmup = 0;
    int target = 0;
    uint64_t start_ns = 0;
    uint64_t end_ns = 0;
    double start_cpu_s = 0;
    double end_cpu_s = 0;
};
PassCounter g_passes;

// Leaves the byte unread, so the level-triggered event fires once per pass. The first tenth of the
// calls is warm-up: for 500 passes the clocks start at call 50 and stop at call 550.
void on_ready(evutil_socket_t, short, void *)
{
    ++g_passes.seen;
    if (g_passes.seen == g_passes.warmup) {
        g_passes.start_ns = now_ns();
        g_passes.start_cpu_s = thread_cpu_s();
    }
    if (g_passes.seen == g_passes.warmup + g_passes.target) {
        g_passes.end_ns = now_ns();
        g_passes.end_cpu_s = thread_cpu_s();
        event_base_loopbreak(g_passes.base);
    }
}

void on_idle(evutil_socket_t, short, void *) {}

event_base *select_base()
{
    event_config *config = event_config_new();
    // Ruling out methods is the only choice the config offers, so what remains depends on the
    // platform and the caller has to check the method it got.
    event_config_avoid_method(config, "epoll");
    event_config_avoid_method(config, "poll");
    event_base *base = event_base_new_with_config(config);
    event_config_free(config);
    return base;
}

} // namespace

PeerResult run_libevent(int wake_samples, int passes)
{
    PeerResult result;
    // Timers are added from another thread, as with the corekit loop.
    evthread_use_pthreads();
    event_base *base = select_base();
    if (!base)
        return result;
    result.backend = event_base_get_method(base);
    if (result.backend != "select") {
        printf("libevent: no select backend (got %s), skipped\n", result.backend.c_str());
        event_base_free(base);
        return result;
    }
    result.name = std::string("libevent ") + event_get_version();

    WakeProbe probe;
    sem_init(&probe.fired, 0, 0);
    event *wake = evtimer_new(base, on_wake_timer, &probe);
    // No event is pending until the first sample, and without this flag the loop would return at
    // once.
    std::thread loop([base] { event_base_loop(base, EVLOOP_NO_EXIT_ON_EMPTY); });
    const timeval one_ms = {0, static_cast<suseconds_t>(kRequestedDelayUs)};
    for (int i = 0; i < wake_samples; ++i) {
        settle();
        const uint64_t asked = now_us();
        // The timer is not persistent, so it has to be added again for each sample. Waiting on the
        // semaphore first keeps two requests from overlapping.
        evtimer_add(wake, &one_ms);
        sem_wait(&probe.fired);
        result.wake_latency_us.push_back(probe.fired_us - asked);
    }
    // Called from outside the loop thread; with threading enabled this also wakes the loop from
    // its wait.
    event_base_loopbreak(base);
    loop.join();
    event_free(wake);
    sem_destroy(&probe.fired);

    std::vector<int> fds;
    std::vector<event *> events;
    // 1000 seconds, far beyond a run, so the timers weigh on the loop's bookkeeping without
    // firing.
    const timeval far = {1000, 0};
    for (int fd : idle_descriptors(kIdleSockets, &fds)) {
        events.push_back(event_new(base, fd, EV_READ | EV_PERSIST, on_idle, nullptr));
        event_add(events.back(), nullptr);
    }
    for (int i = 0; i < kIdleTimers; ++i) {
        // No descriptor, only a timeout; EV_PERSIST makes it periodic.
        events.push_back(event_new(base, -1, EV_PERSIST, on_idle, nullptr));
        event_add(events.back(), &far);
    }
    events.push_back(event_new(base, always_readable(&fds), EV_READ | EV_PERSIST, on_ready, nullptr));
    event_add(events.back(), nullptr);

    g_passes = PassCounter{base, 0, passes / 10, passes, 0, 0};
    event_base_dispatch(base);
    result.pass_ns = static_cast<double>(g_passes.end_ns - g_passes.start_ns) / passes;
    result.pass_cpu_ns = (g_passes.end_cpu_s - g_passes.start_cpu_s) * 1e9 / passes;

    // Events go first: they must be removed from the base while their descriptors are still open
    // and the base still exists.
    for (event *ev : events)
        event_free(ev);
    close_all(fds);
    event_base_free(base);
    return result;
}

} // namespace bench

#else

namespace bench {
// The empty name tells the caller that this loop was not measured.
PeerResult run_libevent(int, int)
{
    return PeerResult{};
}
} // namespace bench

#endif
