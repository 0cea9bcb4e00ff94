// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Resolver benchmark: corekit's resolver next to c-ares, both resolving the
// same names against the same dnsmasq on loopback, in the same run.
//   bench_dns [rounds] [cached look-ups] [queries in flight]
// Run it in a private network namespace (scripts/bench.sh does): it starts
// dnsmasq on 127.0.0.53:53.
#include "bench/bench_cpu.h"
#include "bench/bench_syscalls.h"
#include "bench/dns/bench.h"
#include "tests/fixtures/dnsmasq.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <net/if.h>
#include <sched.h>

namespace bench {

int in_flight = kDefaultInFlight;

std::string bench_name(int i)
{
    return "host" + std::to_string(i) + ".bench.test";
}

uint64_t now_ns()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

} // namespace bench

namespace {

// Only loopback: a namespace of our own, where port 53 is free.
bool in_private_namespace()
{
    struct if_nameindex *interfaces = if_nameindex();
    if (!interfaces)
        return false;
    bool only_lo = true;
    for (struct if_nameindex *i = interfaces; i->if_index != 0; ++i)
        only_lo = only_lo && strcmp(i->if_name, "lo") == 0;
    if_freenameindex(interfaces);
    return only_lo;
}

int cores_allowed()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    // Shorter under the tracer: system calls per name do not depend on it.
    const int rounds = argc > 1 ? atoi(argv[1]) : (bench::syscall_run() ? 1 : 5);
    const int cached = argc > 2 ? atoi(argv[2]) : (bench::syscall_run() ? 1000 : 100000);
    bench::in_flight = argc > 3 ? atoi(argv[3]) : bench::kDefaultInFlight;
    if (rounds < 1 || cached < 1 || bench::in_flight < 1 || bench::in_flight > 500) {
        fprintf(stderr, "usage: bench_dns [rounds >= 1] [cached look-ups >= 1] [in flight 1..500]\n");
        return 2;
    }
    if (!in_private_namespace()) {
        fprintf(stderr, "bench_dns: run me in a private network namespace (scripts/netns-run)\n");
        return 2;
    }

    std::vector<std::string> names;
    testkit::Dnsmasq::Options options;
    options.listen = bench::kServer;
    for (int i = 0; i < bench::kNames; ++i) {
        names.push_back(bench::bench_name(i));
        for (int a = 0; a < bench::kAddressesPerName; ++a)
            options.hosts.push_back("10." + std::to_string(a + 1) + "." + std::to_string(i / 256) + "." +
                                    std::to_string(i % 256) + " " + names.back());
    }
    testkit::Dnsmasq server(options);
    if (!server.ready()) {
        fprintf(stderr, "bench_dns: %s\n", server.error().c_str());
        return 1;
    }

    // Rounds alternate, so a busy machine disturbs both alike.
    std::vector<double> corekit_rate, cares_rate, corekit_cpu, cares_cpu, corekit_clock_reads;
    for (int round = 0; round < rounds; ++round) {
        const bench::Resolution ours = bench::resolve_corekit(names);
        bench::forget_corekit(names);
        const bench::Resolution peer = bench::resolve_cares(names);
        if (ours.resolved != bench::kNames || peer.resolved != bench::kNames) {
            fprintf(stderr, "bench_dns: resolved corekit %d (failed %d), c-ares %d (failed %d) of %d\n", ours.resolved,
                    ours.failed, peer.resolved, peer.failed, bench::kNames);
            return 1;
        }
        corekit_clock_reads.push_back(ours.clock_reads);
        corekit_rate.push_back(bench::kNames / ours.seconds);
        cares_rate.push_back(bench::kNames / peer.seconds);
        corekit_cpu.push_back(ours.cpu_seconds / bench::kNames * 1e6);
        cares_cpu.push_back(peer.cpu_seconds / bench::kNames * 1e6);
    }
    const bench::Floor floor = bench::measure_floor(20000);
    const double ours = median(corekit_rate), peer = median(cares_rate);
    const double ours_cpu = median(corekit_cpu), peer_cpu = median(cares_cpu);
    const bool one_core = cores_allowed() == 1;
    // The goals: wall-time ratio to c-ares (higher on one core, where the
    // threads cannot overlap anyway), and processor time per name there.
    const double ratio_goal = bench::in_flight == 1 ? 0.9 : (one_core ? 0.6 : 0.5);
    const double ratio = ours / peer;
    printf("first resolution: %d distinct names, %d A records each, %d in flight, dnsmasq on %s, %s\n", bench::kNames,
           bench::kAddressesPerName, bench::in_flight, bench::kServer, one_core ? "one core" : "all cores");
    printf("  %-10s %10.0f names/s %8.1f us processor time per name (median of %d rounds)\n", "corekit", ours, ours_cpu,
           rounds);
    printf("  %-10s %10.0f names/s %8.1f us processor time per name\n", "c-ares", peer, peer_cpu);
    printf("  corekit/c-ares %.2f (goal >= %.2f: %s)\n", ratio, ratio_goal, bench::verdict(ratio >= ratio_goal));
    if (one_core)
        printf("  corekit processor time per name %.1f us (goal <= 10 us on one core: %s)\n", ours_cpu,
               bench::verdict(ours_cpu <= 10));
    // Where the clock is a system call (the board), each read is one more.
    printf("  corekit clock reads per name %.2f (system calls on the board besides those a tracer counts here)\n",
           median(corekit_clock_reads));
    // Each attempt has a socket of its own: that much more per name than
    // c-ares's send on its connected socket, whatever else is done.
    const double extra = floor.own_socket_us - floor.connected_send_us;
    printf("  floor: socket + sendto + close %.1f us against one connected send %.1f us per attempt\n",
           floor.own_socket_us, floor.connected_send_us);
    printf("  processor time c-ares/corekit %.2f; with the floor's difference alone it would be %.2f\n",
           peer_cpu / ours_cpu, peer_cpu / (peer_cpu + extra));

    const double per_lookup = bench::corekit_cached_lookups(names, cached);
    if (per_lookup < 0) {
        fprintf(stderr, "bench_dns: a cached look-up was not answered at once\n");
        return 1;
    }
    printf("cached hand-out: %d look-ups over %d cached names\n", cached, bench::kNames);
    printf("  %-10s %10.0f ns per look-up (goal < 1000 ns: %s)\n", "corekit", per_lookup,
           bench::verdict(per_lookup < 1000));
    return 0;
}
