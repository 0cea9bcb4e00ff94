// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// c-ares resolving the same names: one channel, its own select loop, the
// same number of queries in flight.
#include "bench/dns/bench.h"

#include "bench/bench_cpu.h"

#include <ares.h>
#include <arpa/nameser.h>
#include <sys/select.h>

namespace bench {

namespace {

// Resolves a list of names through one c-ares channel on the calling thread and reports elapsed
// time, processor time and outcome counts. resolve_cares starts queries until the limit is
// reached, then calls process, which waits on the channel's sockets and lets c-ares run on_reply.
// The callbacks run inside c-ares calls made by this same thread, so the counters they share in
// Window need no lock.
struct Window {
    int in_flight = 0;
    int resolved = 0;
    int failed = 0;
};

void on_reply(void *arg, int status, int, unsigned char *reply, int length)
{
    auto *window = static_cast<Window *>(arg);
    --window->in_flight;
    ares_addrttl addrs[kAddressesPerName];
    // Goes in as the capacity of addrs and comes back as the number of addresses parsed.
    int count = kAddressesPerName;
    if (status == ARES_SUCCESS && ares_parse_a_reply(reply, length, nullptr, addrs, &count) == ARES_SUCCESS &&
        count > 0)
        ++window->resolved;
    else
        ++window->failed;
}

void process(ares_channel channel)
{
    fd_set read, write;
    FD_ZERO(&read);
    FD_ZERO(&write);
    const int nfds = ares_fds(channel, &read, &write);
    // ares_timeout shortens this one-second limit to the nearest query deadline. ares_process has
    // to run even when select times out, because it is what expires overdue queries.
    timeval wait = {1, 0};
    timeval *timeout = ares_timeout(channel, &wait, &wait);
    select(nfds, &read, &write, nullptr, timeout);
    ares_process(channel, &read, &write);
}

} // namespace

Resolution resolve_cares(const std::vector<std::string> &names)
{
    ares_library_init(ARES_LIB_INIT_ALL);
    ares_channel channel = nullptr;
    ares_options options = {};
    options.tries = 1;
    options.timeout = 5000;
    // Restricts look-ups to DNS, so the hosts file cannot answer a name.
    options.lookups = const_cast<char *>("b");
    if (ares_init_options(&channel, &options, ARES_OPT_TRIES | ARES_OPT_TIMEOUTMS | ARES_OPT_LOOKUPS) != ARES_SUCCESS ||
        ares_set_servers_csv(channel, kServer) != ARES_SUCCESS)
        return Resolution{};

    Window window;
    const double cpu_start = process_cpu_s();
    const uint64_t start = now_ns();
    for (const std::string &name : names) {
        while (window.in_flight >= in_flight)
            process(channel);
        // Counted before the call, since c-ares may run on_reply before ares_query returns.
        ++window.in_flight;
        ares_query(channel, name.c_str(), ns_c_in, ns_t_a, on_reply, &window);
    }
    while (window.in_flight > 0)
        process(channel);
    Resolution result;
    result.seconds = static_cast<double>(now_ns() - start) / 1e9;
    result.cpu_seconds = process_cpu_s() - cpu_start;
    result.resolved = window.resolved;
    result.failed = window.failed;
    ares_destroy(channel);
    ares_library_cleanup();
    return result;
}

} // namespace bench
