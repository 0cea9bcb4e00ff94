// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Round trip and one-way throughput between two processes: the bus endpoint
// on the host router, the raw Unix datagram floor under it, and D-Bus, all
// measured in one run, in wall time and in processor time of both
// processes per round trip or message.
//
//   scripts/netns-run build/bench/busline_endpoint/bench_busline_endpoint
#include <algorithm>
#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "bench/bench_cpu.h"
#include "bench/busline_endpoint/bench_common.h"

namespace {

// Datagram queues default to 11 entries, too short for a window of 200.
// The setting is per network namespace, so the benchmark makes one of its
// own and raises it there.
bool raise_queue_limit(int limit)
{
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    FILE *f = fopen("/proc/sys/net/unix/max_dgram_qlen", "w");
    if (!f)
        return false;
    fprintf(f, "%d\n", limit);
    return fclose(f) == 0;
}

void print_row(const char *name, const bench::Figures &f)
{
    if (!f.ok) {
        printf("%-22s  failed\n", name);
        return;
    }
    printf("%-22s  %9.2f  %9.2f  %12.0f  %12.0f  %9.2f  %9.2f  %9.2f  %9.2f\n", name, f.rtt_us[0], f.rtt_us[1],
           f.msgs_per_s[0], f.msgs_per_s[1], f.rtt_cpu_us[0], f.rtt_cpu_us[1], f.msg_cpu_us[0], f.msg_cpu_us[1]);
}

int cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

bool one_core()
{
    return cores() == 1;
}

// A cross build runs under a user-mode emulator, and the kernel cannot run
// the program again by itself: the emulator does, on the same arguments.
void run_again_under_emulator(char **argv)
{
#ifdef BENCH_EMULATOR
    static char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return;
    self[n] = 0;
    const char *emulator[] = {BENCH_EMULATOR};
    constexpr size_t kEmulatorArgs = sizeof emulator / sizeof emulator[0];
    char *args[kEmulatorArgs + 64] = {};
    size_t used = 0;
    for (const char *arg : emulator)
        args[used++] = const_cast<char *>(arg);
    args[used++] = self;
    for (int i = 1; argv[i] && used < sizeof args / sizeof args[0] - 1; i++)
        args[used++] = argv[i];
    execvp(args[0], args);
#else
    (void)argv;
#endif
}

} // namespace

int main(int argc, char **argv)
{
    // The router is chosen when the library loads.
    const char *router = getenv("BUSLINE_ROUTER");
    if (!router || strcmp(router, "host") != 0) {
        setenv("BUSLINE_ROUTER", "host", 1);
        execv("/proc/self/exe", argv);
        if (errno == ENOEXEC)
            run_again_under_emulator(argv);
        perror("execv");
        return 1;
    }
    if (!raise_queue_limit(4 * bench::kWindow)) {
        fprintf(stderr, "cannot make a network namespace; run me as root or under scripts/netns-run\n");
        return 1;
    }
    char workdir[] = "/tmp/bench-dbus-XXXXXX";
    if (!mkdtemp(workdir))
        return 1;

    // An argument picks one transport (raw, raw-credentials, bus or dbus),
    // for profiling.
    const char *only = argc > 1 ? argv[1] : nullptr;
    auto wanted = [&](const char *name) { return !only || strcmp(only, name) == 0; };
    bench::Figures raw = wanted("raw") ? bench::run_raw(false) : bench::Figures{};
    bench::Figures raw_credentials = wanted("raw-credentials") ? bench::run_raw(true) : bench::Figures{};
    bench::Figures bus = wanted("bus") ? bench::run_bus() : bench::Figures{};
    bench::Figures dbus = wanted("dbus") ? bench::run_dbus(workdir) : bench::Figures{};

    char cleanup[128];
    snprintf(cleanup, sizeof cleanup, "%s/bus.conf", workdir);
    unlink(cleanup);
    snprintf(cleanup, sizeof cleanup, "%s/bus.socket", workdir);
    unlink(cleanup);
    rmdir(workdir);

    printf("two processes, %d round trips and %d one-way messages (window %d) per size\n", bench::kRoundTrips,
           bench::kOneWayMessages, bench::kWindow);
    printf("%-22s  %9s  %9s  %12s  %12s  %9s  %9s  %9s  %9s\n", "", "rtt 64B", "rtt 1KiB", "msg/s 64B", "msg/s 1KiB",
           "cpu rtt", "cpu rtt", "cpu msg", "cpu msg");
    printf("%-22s  %9s  %9s  %12s  %12s  %9s  %9s  %9s  %9s\n", "", "(us)", "(us)", "", "", "64B (us)", "1KiB",
           "64B (us)", "1KiB");
    print_row("raw unix datagram", raw);
    print_row("raw + credentials", raw_credentials);
    print_row("busline endpoint", bus);
    if (bench::kDbusBuilt)
        print_row("dbus (private daemon)", dbus);
    else
        printf("%-22s  not built: no libdbus for this target\n", "dbus (private daemon)");
    if (!raw.ok || !bus.ok || (bench::kDbusBuilt && !dbus.ok))
        return 1;
    const double rtt_floor[2] = {bus.rtt_us[0] / raw.rtt_us[0], bus.rtt_us[1] / raw.rtt_us[1]};
    const double rate_floor[2] = {raw.msgs_per_s[0] / bus.msgs_per_s[0], raw.msgs_per_s[1] / bus.msgs_per_s[1]};
    const bool within_2x = std::max({rtt_floor[0], rtt_floor[1], rate_floor[0], rate_floor[1]}) <= 2;
    printf("\nbusline vs raw floor (goal: within 2x: %s)\n", bench::verdict(within_2x));
    printf("  round trip   64B %.2fx   1KiB %.2fx\n", rtt_floor[0], rtt_floor[1]);
    printf("  throughput   64B %.2fx   1KiB %.2fx slower\n", rate_floor[0], rate_floor[1]);
    // On the camera's one core the round trip is what a service waits.
    const double worst_rtt = std::max(rtt_floor[0], rtt_floor[1]);
    if (one_core())
        printf("  round trip on one core / raw %.2f (goal <= 1.10: %s)\n", worst_rtt,
               bench::verdict(worst_rtt <= 1.10));
    else
        printf("  round trip / raw %.2f (goal <= 1.10 on one core: not judged on %d cores)\n", worst_rtt, cores());
    // Not a goal: how much of the distance is the kernel's work for the
    // sender check every bus receive makes.
    if (raw_credentials.ok)
        printf("  round trip / raw with credentials   64B %.2fx   1KiB %.2fx (raw with credentials / raw %.2fx, "
               "%.2fx)\n",
               bus.rtt_us[0] / raw_credentials.rtt_us[0], bus.rtt_us[1] / raw_credentials.rtt_us[1],
               raw_credentials.rtt_us[0] / raw.rtt_us[0], raw_credentials.rtt_us[1] / raw.rtt_us[1]);
    if (!bench::kDbusBuilt) {
        printf("busline vs dbus\n");
        printf("  share of raw's lead over dbus the bus keeps (goal >= 0.9: not judged: no D-Bus for this target)\n");
        return 0;
    }
    const double rtt_dbus[2] = {dbus.rtt_us[0] / bus.rtt_us[0], dbus.rtt_us[1] / bus.rtt_us[1]};
    const double rate_dbus[2] = {bus.msgs_per_s[0] / dbus.msgs_per_s[0], bus.msgs_per_s[1] / dbus.msgs_per_s[1]};
    const double raw_rtt_dbus[2] = {dbus.rtt_us[0] / raw.rtt_us[0], dbus.rtt_us[1] / raw.rtt_us[1]};
    const double raw_rate_dbus[2] = {raw.msgs_per_s[0] / dbus.msgs_per_s[0], raw.msgs_per_s[1] / dbus.msgs_per_s[1]};
    // Raw datagrams themselves lead D-Bus by some 5x on one core and 2.5x on
    // all: what the bus can be asked is to keep most of that lead.
    const double kept = std::min({rtt_dbus[0] / raw_rtt_dbus[0], rtt_dbus[1] / raw_rtt_dbus[1],
                                  rate_dbus[0] / raw_rate_dbus[0], rate_dbus[1] / raw_rate_dbus[1]});
    printf("busline vs dbus\n");
    printf("  round trip   64B %.2fx   1KiB %.2fx faster (raw %.2fx, %.2fx)\n", rtt_dbus[0], rtt_dbus[1],
           raw_rtt_dbus[0], raw_rtt_dbus[1]);
    printf("  throughput   64B %.2fx   1KiB %.2fx faster (raw %.2fx, %.2fx)\n", rate_dbus[0], rate_dbus[1],
           raw_rate_dbus[0], raw_rate_dbus[1]);
    printf("  share of raw's lead over dbus the bus keeps, least of the four %.2f (goal >= 0.9: %s)\n", kept,
           bench::verdict(kept >= 0.9));
    return 0;
}
