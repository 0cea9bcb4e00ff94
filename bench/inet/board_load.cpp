// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The load of a camera service on the board: 100 idle periodic timers and
// one 2 ms timer, the loop running for a while. There every clock read is a
// system call (no vDSO on ARMv5): this counts the loop's clock reads per
// pass (a clock_gettime of this program's own in front of the C library's,
// so the count is the same where the clock is a vDSO call) and marks the
// stretch for the tracer, which counts every system call.
// (bench/clock_reads.h counts the clock reads.)
#include "bench/inet/bench.h"

#include "bench/bench_cpu.h"
#include "bench/bench_syscalls.h"
#include "bench/clock_reads.h"

#include "corekit/inet/inet.h"

#include <vector>

namespace {

struct BoardPasses {
    inet_handler *handler = nullptr;
    long passes = 0;
};
BoardPasses g_board;

int count_board_pass(int maxfd, fd_set *, fd_set *)
{
    ++g_board.passes;
    return maxfd;
}

int never_called(int)
{
    return 0;
}
void on_timer(void *) {}
void stop_board_loop(void *)
{
    inet_stop_loop_core(g_board.handler);
}

} // namespace

namespace bench {

BoardLoad run_board_load(int duration_ms)
{
    BoardLoad result;
    inet_handler *handler = inet_init_core(0, "bench_board");
    if (!handler)
        return result;
    std::vector<int> fds;
    const std::vector<int> probe = idle_descriptors(1, &fds);
    inet_add_socket_core(handler, probe[0], never_called, count_board_pass, nullptr);
    for (int i = 0; i < kIdleTimers; ++i)
        inet_add_timer_core(handler, on_timer, nullptr, 1, INET_TIMER_PERIODIC);
    inet_add_high_precision_timer_core(handler, on_timer, nullptr, 2, INET_TIMER_PERIODIC);
    inet_add_high_precision_timer_core(handler, stop_board_loop, nullptr, static_cast<uint64_t>(duration_ms),
                                       INET_TIMER_ONCE);
    g_board = BoardPasses{handler, 0};

    SyscallStretch stretch("loop pass, 100 idle timers and one 2 ms timer", 8, SyscallScope::ThisProcess);
    const unsigned long reads_before = bench::clock_reads();
    const double cpu_before = thread_cpu_s();
    inet_start_loop_core(handler); // the one-shot timer stops it
    result.cpu_ns_per_pass = (thread_cpu_s() - cpu_before) * 1e9;
    // The two reads of the processor clock around the run are not the loop's.
    result.clock_reads = bench::clock_reads() - reads_before - 1;
    stretch.done(g_board.passes);
    result.passes = g_board.passes;
    if (result.passes > 0)
        result.cpu_ns_per_pass /= static_cast<double>(result.passes);

    close_all(fds);
    unlink(handler->triger_path);
    return result;
}

} // namespace bench
