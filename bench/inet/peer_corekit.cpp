// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The corekit loop under the benchmark's two loads.
#include "bench/inet/bench.h"

#include "bench/bench_cpu.h"

#include "corekit/inet/inet.h"

#include <semaphore.h>
#include <thread>
#include <unistd.h>

namespace bench {

namespace {

// Measures the corekit loop twice on one handler: first how long a timer requested by another
// thread takes to fire, then what a pass costs under idle load. In the first phase the loop has
// its own thread and on_wake_timer hands the firing time back through WakeProbe. That thread is
// joined before the second phase, where the loop runs on the calling thread and on_ready counts
// passes in g_passes until it stops the loop.
struct WakeProbe {
    sem_t fired;
    uint64_t fired_us = 0;
};

void on_wake_timer(void *arg)
{
    auto *probe = static_cast<WakeProbe *>(arg);
    // Stored before the post, so the thread that returns from sem_wait reads the finished value.
    probe->fired_us = now_us();
    sem_post(&probe->fired);
}

struct PassCounter {
    inet_handler *handler = nullptr;
    int seen = 0;
    int warmup = 0;
    int target = 0;
    uint64_t start_ns = 0;
    uint64_t end_ns = 0;
    double start_cpu_s = 0;
    double end_cpu_s = 0;
};
PassCounter g_passes;

// The socket is never read, so it is ready again on the next pass and each call stands for one
// pass. With 20000 passes, warmup is 2000: the clocks start at call 2000 and stop at call 22000,
// which spans exactly 20000 passes.
int on_ready(int)
{
    ++g_passes.seen;
    if (g_passes.seen == g_passes.warmup) {
        g_passes.start_ns = now_ns();
        g_passes.start_cpu_s = thread_cpu_s();
    }
    if (g_passes.seen == g_passes.warmup + g_passes.target) {
        g_passes.end_ns = now_ns();
        g_passes.end_cpu_s = thread_cpu_s();
        inet_stop_loop_core(g_passes.handler);
    }
    return 0;
}

int on_idle_socket(int)
{
    return 0;
}
void on_idle_timer(void *) {}

void stop_loop_thread(inet_handler *handler, std::thread *loop)
{
    inet_stop_loop_core(handler);
    // Adding a timer wakes the loop so it sees the stop now.
    const int id = inet_add_high_precision_timer_core(handler, on_idle_timer, nullptr, 1000000, INET_TIMER_ONCE);
    loop->join();
    // Removed once the loop has ended, so this timer does not add to the load of the pass
    // measurement.
    inet_del_timer_core(handler, id);
}

} // namespace

PeerResult run_corekit(int wake_samples, int passes)
{
    PeerResult result;
    inet_handler *handler = inet_init_core(0, "bench_loop");
    if (!handler)
        return result;
    result.name = "corekit";
    result.backend = "select";

    WakeProbe probe;
    sem_init(&probe.fired, 0, 0);
    std::thread loop([handler] { inet_start_loop_core(handler); });
    for (int i = 0; i < wake_samples; ++i) {
        // Without the pause the request could reach a loop still busy with the previous timer, and
        // the sample would not include waking from the idle wait.
        settle();
        const uint64_t asked = now_us();
        inet_add_high_precision_timer_core(handler, on_wake_timer, &probe, 1, INET_TIMER_ONCE);
        sem_wait(&probe.fired);
        result.wake_latency_us.push_back(probe.fired_us - asked);
    }
    stop_loop_thread(handler, &loop);
    // The loop thread is joined by now, so no callback can still be using the semaphore.
    sem_destroy(&probe.fired);

    std::vector<int> fds;
    std::vector<int> socket_ids;
    std::vector<int> timer_ids;
    for (int fd : idle_descriptors(kIdleSockets, &fds))
        socket_ids.push_back(inet_add_socket_core(handler, fd, on_idle_socket, nullptr, nullptr));
    for (int i = 0; i < kIdleTimers; ++i)
        timer_ids.push_back(inet_add_timer_core(handler, on_idle_timer, nullptr, 1000, INET_TIMER_PERIODIC));
    socket_ids.push_back(inet_add_socket_core(handler, always_readable(&fds), on_ready, nullptr, nullptr));

    // Must be filled in before the loop starts, as on_ready reads the handler and limits from
    // here. It also clears the counts of the previous round.
    g_passes = PassCounter{handler, 0, passes / 10, passes, 0, 0};
    inet_start_loop_core(handler); // on_ready stops it
    result.pass_ns = static_cast<double>(g_passes.end_ns - g_passes.start_ns) / passes;
    result.pass_cpu_ns = (g_passes.end_cpu_s - g_passes.start_cpu_s) * 1e9 / passes;

    // Sockets leave the handler before close_all, so it does not keep watching closed descriptor
    // numbers.
    for (int id : socket_ids)
        inet_del_socket_core(handler, id);
    for (int id : timer_ids)
        inet_del_timer_core(handler, id);
    close_all(fds);
    // The handler lives on for the process; only its socket file goes.
    unlink(handler->triger_path);
    return result;
}

} // namespace bench
