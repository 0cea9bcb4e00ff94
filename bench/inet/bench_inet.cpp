// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Event-loop benchmark: the corekit loop against libevent (select backend)
// and libuv, measured in the same run.
//   bench_inet [wake samples] [passes]
#include "bench/inet/bench.h"

#include "bench/bench_cpu.h"
#include "bench/bench_syscalls.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using bench::PeerResult;

// Runs three event loops in turn for several rounds, merges what they measured and prints two
// tables, then a separate load run of the corekit loop. main keeps runners, results and the
// per-round vectors in the same order, so index 0 is the corekit reference that print_wake and
// print_pass compare the others with. Wake-up samples are pooled over the rounds before
// percentiles are taken, while pass costs are reduced to a median. A loop that returns an empty
// name is left out of the tables.
constexpr int kRounds = 5;

void print_wake(const PeerResult &r, const PeerResult &ref)
{
    // Stays unsigned for the ratio below, but the last column subtracts as signed: a median of 980
    // us against the requested 1000 prints -20 instead of wrapping to a huge number.
    const uint64_t median = bench::percentile(r.wake_latency_us, 0.5);
    printf("  %-24s %-7s %8llu %8llu %8llu %10lld", r.name.c_str(), r.backend.c_str(),
           static_cast<unsigned long long>(median),
           static_cast<unsigned long long>(bench::percentile(r.wake_latency_us, 0.9)),
           static_cast<unsigned long long>(bench::percentile(r.wake_latency_us, 0.99)),
           static_cast<long long>(median) - static_cast<long long>(bench::kRequestedDelayUs));
    // Compares addresses, not contents, so both arguments must refer to elements of main's results
    // array. The reference row then prints no ratio against itself. A ratio below 1 means corekit
    // woke sooner.
    if (&r != &ref && median > 0)
        printf("   corekit/peer median %.2f",
               static_cast<double>(bench::percentile(ref.wake_latency_us, 0.5)) / median);
    printf("\n");
}

void print_pass(const PeerResult &r, const PeerResult &ref)
{
    printf("  %-24s %-7s %10.0f %14.0f", r.name.c_str(), r.backend.c_str(), r.pass_ns, r.pass_cpu_ns);
    // Corekit's cost is the numerator here too: 3000 ns against a peer's 4000 prints 0.75.
    if (&r != &ref && r.pass_ns > 0)
        printf("   corekit/peer %.2f, processor time %.2f", ref.pass_ns / r.pass_ns, ref.pass_cpu_ns / r.pass_cpu_ns);
    printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    // Shorter under the tracer: system calls per pass do not depend on it.
    const int wake_samples = argc > 1 ? atoi(argv[1]) : (bench::syscall_run() ? 10 : 300);
    const int passes = argc > 2 ? atoi(argv[2]) : (bench::syscall_run() ? 500 : 20000);

    // Rounds alternate between the loops so that a busy machine disturbs
    // them alike; the pass cost is the median of the rounds.
    using Runner = PeerResult (*)(int, int);
    // The order is relied on further down: results[0] is the reference, results[1] is reported as
    // libevent and results[2] as libuv.
    const Runner runners[] = {bench::run_corekit, bench::run_libevent, bench::run_libuv};
    PeerResult results[3];
    std::vector<double> pass_rounds[3];
    std::vector<double> pass_cpu_rounds[3];
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < 3; ++i) {
            // The samples are shared out over the rounds, 300 / 5 = 60 in each, but every round
            // runs the full number of passes.
            PeerResult r = runners[i](wake_samples / kRounds, passes);
            if (r.name.empty())
                continue;
            results[i].name = r.name;
            results[i].backend = r.backend;
            // Appended rather than replaced, so the percentiles see the samples of all rounds
            // together.
            results[i].wake_latency_us.insert(results[i].wake_latency_us.end(), r.wake_latency_us.begin(),
                                              r.wake_latency_us.end());
            pass_rounds[i].push_back(r.pass_ns);
            pass_cpu_rounds[i].push_back(r.pass_cpu_ns);
        }
    }
    // Wall and processor times are sorted separately, so the two medians may come from different
    // rounds. With five rounds the middle element is index 2. A loop that never ran has empty
    // vectors and keeps its zeros.
    for (int i = 0; i < 3; ++i) {
        std::sort(pass_rounds[i].begin(), pass_rounds[i].end());
        std::sort(pass_cpu_rounds[i].begin(), pass_cpu_rounds[i].end());
        if (!pass_rounds[i].empty()) {
            results[i].pass_ns = pass_rounds[i][pass_rounds[i].size() / 2];
            results[i].pass_cpu_ns = pass_cpu_rounds[i][pass_cpu_rounds[i].size() / 2];
        }
    }
    const PeerResult &corekit = results[0];
    if (corekit.name.empty()) {
        printf("corekit loop could not be created\n");
        return 1;
    }

    printf("cross-thread wake-up: another thread asks for a %llu ms timer while the loop idles;\n"
           "time until the callback runs, %d samples (us)\n",
           static_cast<unsigned long long>(bench::kRequestedDelayUs / 1000), wake_samples);
    printf("  %-24s %-7s %8s %8s %8s %10s\n", "loop", "waits", "median", "p90", "p99", "beyond 1ms");
    for (const auto &r : results) {
        if (r.name.empty())
            continue;
        print_wake(r, corekit);
    }
    printf("\npass cost: %d idle sockets, %d idle timers, 1 always-readable socket; %d passes, median of %d rounds "
           "(ns/pass)\n",
           bench::kIdleSockets, bench::kIdleTimers, passes, kRounds);
    printf("  %-24s %-7s %10s %14s\n", "loop", "waits", "wall", "processor");
    for (const auto &r : results) {
        if (r.name.empty())
            continue;
        print_pass(r, corekit);
    }
    if (results[1].name.empty())
        printf("libevent: not measured (not built with it)\n");

    // The board pays every clock read as a system call.
    const int board_ms = bench::syscall_run() ? 200 : 1000;
    const bench::BoardLoad board = bench::run_board_load(board_ms);
    // Zero passes means the board loop could not be created or never ran a pass; the check also
    // protects the division.
    if (board.passes > 0) {
        const double reads = static_cast<double>(board.clock_reads) / static_cast<double>(board.passes);
        printf("\nboard load: %d idle periodic timers and one 2 ms timer, %d ms: %ld passes, %.0f ns processor time "
               "per pass\n",
               bench::kIdleTimers, board_ms, board.passes, board.cpu_ns_per_pass);
        // Compares the unrounded value, so 3.004 prints as 3.00 and still misses the goal.
        printf("  clock reads per pass %.2f (goal <= 3: %s)\n", reads, bench::verdict(reads <= 3));
    }
    if (results[2].name.empty())
        printf("libuv: not measured (not built with it)\n");
    return 0;
}
