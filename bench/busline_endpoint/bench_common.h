// Shared pieces of the endpoint benchmark: timing, child processes and the
// exchange each transport implements.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <chrono>

namespace bench {

constexpr uint32_t kSmall = 64;
constexpr uint32_t kLarge = 1024;
constexpr int kRoundTrips = 20000;
constexpr int kOneWayMessages = 100000;
// Messages in flight before the sender waits for the receiver to catch up:
// datagram queues are short, and D-Bus gets the same flow control.
constexpr int kWindow = 200;

struct Figures {
    double rtt_us[2] = {0, 0};        // small, large
    double msgs_per_s[2] = {0, 0};    // small, large
    bool ok = false;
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

Figures run_raw();
Figures run_bus();
Figures run_dbus(const char *workdir);

} // namespace bench
