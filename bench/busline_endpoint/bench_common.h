/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// Shared pieces of the endpoint benchmark: timing, child processes and the
// exchange each transport implements.
#pragma once

#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include <chrono>

#include "bench/bench_cpu.h"
#include "bench/bench_syscalls.h"

namespace bench {

constexpr uint32_t kSmall = 64;
constexpr uint32_t kLarge = 1024;
// Shorter under the tracer (bench/bench_syscalls.h): the count per
// operation is the same.
inline const int kRoundTrips = syscall_run() ? 2000 : 20000;
inline const int kOneWayMessages = syscall_run() ? 10000 : 100000;
// Messages in flight before the sender waits for the receiver to catch up:
// datagram queues are short, and D-Bus gets the same flow control.
constexpr int kWindow = 200;

struct Figures {
    double rtt_us[2] = {0, 0};     // small, large
    double msgs_per_s[2] = {0, 0}; // small, large
    // Processor time of both processes, client and server, per round trip
    // and per one-way message (a D-Bus daemon's own is not counted).
    double rtt_cpu_us[2] = {0, 0};
    double msg_cpu_us[2] = {0, 0};
    bool ok = false;
};

// Processor seconds of the calling thread and of the child process pid,
// together.
class PairCpu {
public:
    explicit PairCpu(pid_t child)
    {
        if (clock_getcpuclockid(child, &child_) != 0)
            child_ = CLOCK_THREAD_CPUTIME_ID; // this thread twice: still comparable
    }
    double now_s() const { return thread_cpu_s() + cpu_clock_s(child_); }

private:
    clockid_t child_;
};

inline double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Forks fn into a child; returns its pid.
pid_t spawn(int (*fn)(void *), void *arg);
// Waits for a child to end; returns its exit status or -1.
int reap(pid_t pid, int timeout_ms);
// Blocks until fd is readable (or timeout_ms); true when readable.
bool wait_readable(int fd, int timeout_ms);
// One-byte handshakes between parent and child.
void signal_ready(int fd);
bool wait_ready(int fd, int timeout_ms);

// credentials: with the sender's credentials on every datagram, as the
// bus's receivers ask for them.
Figures run_raw(bool credentials);
Figures run_bus();
// False where the target had no libdbus: run_dbus then measures nothing.
extern const bool kDbusBuilt;
Figures run_dbus(const char *workdir);

} // namespace bench
