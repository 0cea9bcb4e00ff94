/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// Shared shape of the resolver benchmark: each resolver resolves the same
// names against the same dnsmasq, with the same number in flight.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

constexpr const char *kServer = "127.0.0.53";
constexpr int kNames = 1000;
constexpr int kAddressesPerName = 8;
constexpr int kDefaultInFlight = 100;
// Queries in flight at once, for both resolvers (set from the command line).
extern int in_flight;

std::string bench_name(int i);
uint64_t now_ns();

struct Resolution {
    double seconds = 0;
    double cpu_seconds = 0; // processor time of this process, every thread
    double clock_reads = 0; // clock reads of this process per name (corekit)
    int resolved = 0;       // names that gave an address
    int failed = 0;
};

// Resolves names, at most in_flight at a time.
Resolution resolve_corekit(const std::vector<std::string> &names);
Resolution resolve_cares(const std::vector<std::string> &names);

// Frees the corekit entries of names (so the next round asks again).
void forget_corekit(const std::vector<std::string> &names);
// Runs count look-ups that the cache answers; returns ns per look-up, or
// a negative value when one of them was not answered at once.
double corekit_cached_lookups(const std::vector<std::string> &names, int count);

// What the resolver's rules cost per attempt at the least, in the same run:
// a socket of its own with one sendto and its close, against one send on a
// socket connected once (as c-ares sends), both in processor microseconds.
struct Floor {
    double own_socket_us = 0;
    double connected_send_us = 0;
};
Floor measure_floor(int sends);

} // namespace bench
