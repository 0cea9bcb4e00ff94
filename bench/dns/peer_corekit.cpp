// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// corekit's resolver on the process-wide loop.
#include "bench/dns/bench.h"

#include "bench/bench_cpu.h"
#include "bench/bench_syscalls.h"
#include "bench/clock_reads.h"

#include "corekit/dns/dns.h"
#include "corekit/inet/inet.h"

#include <algorithm>
#include <arpa/inet.h>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace bench {

namespace {

// The names of a round: the first in_flight are started by the bench's
// thread, each later one by the callback that ended an earlier one (on the
// loop thread, as a service chains look-ups), so the loop never waits for
// another thread to hand it the next name.
struct Window {
    std::mutex mutex;
    std::condition_variable changed;
    const std::vector<std::string> *names = nullptr;
    size_t next = 0;
    int in_flight = 0;
    int resolved = 0;
    int failed = 0;
};

void on_ok(uint32_t, void *arg);
void on_fail(void *arg, int);

// Called with the window's mutex held: the next name to start, or null.
const char *take_next(Window *window)
{
    if (!window->names || window->next >= window->names->size())
        return nullptr;
    ++window->in_flight;
    return (*window->names)[window->next++].c_str();
}

void finish(Window *window, bool ok)
{
    const char *next;
    {
        std::lock_guard<std::mutex> lock(window->mutex);
        --window->in_flight;
        ++(ok ? window->resolved : window->failed);
        next = take_next(window);
        // The bench's thread waits for the round's end (or, for cached
        // look-ups, counts afterwards): no wake-up for each name.
        if (window->in_flight == 0)
            window->changed.notify_all();
    }
    if (next)
        dns_query_start(next, on_ok, on_fail, window);
}

void on_ok(uint32_t, void *arg)
{
    finish(static_cast<Window *>(arg), true);
}

void on_fail(void *arg, int)
{
    finish(static_cast<Window *>(arg), false);
}

uint32_t g_server = 0;

int provide(uint32_t *first, uint32_t *second, uint32_t *third)
{
    *first = g_server;
    *second = *third = 0;
    return 0;
}

Window g_window;

void set_up()
{
    static std::once_flag once;
    std::call_once(once, [] {
        inet_init(0);
        std::thread([] { inet_start_loop(); }).detach();
        dns_list_init();
        // dnsmasq alone: no built-in servers.
        dns_set_default_servers(nullptr, nullptr);
        inet_pton(AF_INET, kServer, &g_server);
        register_get_dns_server_handle(provide);
    });
}

} // namespace

Resolution resolve_corekit(const std::vector<std::string> &names)
{
    set_up();
    Window &window = g_window;
    std::vector<const char *> first;
    {
        std::lock_guard<std::mutex> lock(window.mutex);
        window.in_flight = window.resolved = window.failed = 0;
        window.names = &names;
        window.next = 0;
        for (int i = 0; i < in_flight; ++i) {
            if (const char *name = take_next(&window))
                first.push_back(name);
        }
    }
    // Per name, the resolver's own steps (a socket, a send to the one
    // server, the read of its reply, the close) and at most 3 more.
    constexpr double kOwnSteps = 4;
    SyscallStretch stretch(in_flight == 1 ? "resolver, one name in flight, per name"
                                          : "resolver, names in flight, per name",
                           kOwnSteps + 3, SyscallScope::ThisProcess);
    const unsigned long reads_before = clock_reads();
    const double cpu_start = process_cpu_s();
    const uint64_t start = now_ns();
    for (const char *name : first)
        dns_query_start(name, on_ok, on_fail, &window);
    std::unique_lock<std::mutex> lock(window.mutex);
    window.changed.wait(lock, [&] { return window.in_flight == 0 && window.next == names.size(); });
    stretch.done(static_cast<long>(names.size()));
    Resolution result;
    result.clock_reads = static_cast<double>(clock_reads() - reads_before) / static_cast<double>(names.size());
    result.seconds = static_cast<double>(now_ns() - start) / 1e9;
    result.cpu_seconds = process_cpu_s() - cpu_start;
    result.resolved = window.resolved;
    result.failed = window.failed;
    window.names = nullptr;
    return result;
}

void forget_corekit(const std::vector<std::string> &names)
{
    for (const std::string &name : names)
        dns_query_free(name.c_str(), on_ok, on_fail, &g_window);
}

double corekit_cached_lookups(const std::vector<std::string> &names, int count)
{
    double total_ns = 0;
    int done = 0;
    while (done < count) {
        // Fill the caches: one attempt per name hands out the first address.
        forget_corekit(names);
        if (resolve_corekit(names).resolved != static_cast<int>(names.size()))
            return -1;
        const int batch = std::min<int>(count - done, static_cast<int>(names.size()) * (kAddressesPerName - 1));
        const int before = g_window.resolved;
        {
            std::lock_guard<std::mutex> lock(g_window.mutex);
            g_window.in_flight = batch; // no names: a hand-out starts nothing
        }
        const uint64_t start = now_ns();
        for (int i = 0; i < batch; ++i)
            dns_query_start(names[static_cast<size_t>(i) % names.size()].c_str(), on_ok, on_fail, &g_window);
        total_ns += static_cast<double>(now_ns() - start);
        // Each was answered before dns_query_start returned.
        if (g_window.resolved - before != batch)
            return -1;
        done += batch;
    }
    forget_corekit(names);
    return total_ns / count;
}

} // namespace bench
