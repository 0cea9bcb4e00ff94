/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// Shared shape of the event-loop benchmark: every loop under test answers
// the same two questions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

constexpr int kIdleSockets = 100;
constexpr int kIdleTimers = 100;
constexpr uint64_t kRequestedDelayUs = 1000; // the shortest timer every loop accepts

struct PeerResult {
    std::string name;                      // empty: peer not available
    std::string backend;                   // the kernel interface it waits with
    std::vector<uint64_t> wake_latency_us; // request in another thread -> callback
    double pass_ns = 0;                    // one loop iteration with the idle load
    double pass_cpu_ns = 0;                // the same in processor time of the loop's thread
};

// The corekit loop with 100 idle periodic timers and one 2 ms timer for
// duration_ms: its passes, the clock reads they made, processor time.
struct BoardLoad {
    long passes = 0;
    unsigned long clock_reads = 0;
    double cpu_ns_per_pass = 0;
};
BoardLoad run_board_load(int duration_ms);

// Each peer: sample cross-thread wake-ups, then time passes.
PeerResult run_corekit(int wake_samples, int passes);
PeerResult run_libevent(int wake_samples, int passes);
PeerResult run_libuv(int wake_samples, int passes);

uint64_t now_us();
uint64_t now_ns();
// Waits a little between samples so the loop is back in its idle wait.
void settle();
// Idle descriptors: one end of socketpairs nobody writes to.
std::vector<int> idle_descriptors(int count, std::vector<int> *to_close);
// A descriptor that is always readable (data is never drained).
int always_readable(std::vector<int> *to_close);
void close_all(const std::vector<int> &fds);

uint64_t percentile(std::vector<uint64_t> samples, double p);

} // namespace bench
