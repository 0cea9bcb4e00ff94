// Resolver benchmark: corekit's resolver next to c-ares, both resolving the
// same names against the same dnsmasq on loopback, in the same run.
//   bench_dns [rounds] [cached look-ups] [queries in flight]
// Run it in a private network namespace (scripts/bench.sh does): it starts
// dnsmasq on 127.0.0.53:53.
#include "bench/dns/bench.h"
#include "tests/fixtures/dnsmasq.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <net/if.h>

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

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 5;
    const int cached = argc > 2 ? atoi(argv[2]) : 100000;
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
    std::vector<double> corekit_rate, cares_rate;
    for (int round = 0; round < rounds; ++round) {
        const bench::Resolution ours = bench::resolve_corekit(names);
        bench::forget_corekit(names);
        const bench::Resolution peer = bench::resolve_cares(names);
        if (ours.resolved != bench::kNames || peer.resolved != bench::kNames) {
            fprintf(stderr, "bench_dns: resolved corekit %d (failed %d), c-ares %d (failed %d) of %d\n", ours.resolved,
                    ours.failed, peer.resolved, peer.failed, bench::kNames);
            return 1;
        }
        corekit_rate.push_back(bench::kNames / ours.seconds);
        cares_rate.push_back(bench::kNames / peer.seconds);
    }
    const double ours = median(corekit_rate), peer = median(cares_rate);
    printf("first resolution: %d distinct names, %d A records each, %d in flight, dnsmasq on %s\n",
           bench::kNames, bench::kAddressesPerName, bench::in_flight, bench::kServer);
    printf("  %-10s %10.0f names/s (median of %d rounds)\n", "corekit", ours, rounds);
    printf("  %-10s %10.0f names/s   corekit/c-ares %.2f (goal >= 1)\n", "c-ares", peer, ours / peer);

    const double per_lookup = bench::corekit_cached_lookups(names, cached);
    if (per_lookup < 0) {
        fprintf(stderr, "bench_dns: a cached look-up was not answered at once\n");
        return 1;
    }
    printf("cached hand-out: %d look-ups over %d cached names\n", cached, bench::kNames);
    printf("  %-10s %10.0f ns per look-up (goal < 1000 ns)\n", "corekit", per_lookup);
    return 0;
}
