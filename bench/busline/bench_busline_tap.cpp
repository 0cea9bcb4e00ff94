// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// What the bus monitor costs a sender: one-way sends of 64-byte messages to
// a process that drains them, through the transport's send (where the tap
// sits) with no monitor running and with one (`buscli monitor`, its output
// thrown away), next to a plain sendto of the same datagram on the same
// socket (the floor), in the sender's processor time and wall time per send.
// The kernel router where netlink protocol 30 is served (in the VM, with
// dms_router.ko and dms_monitor.ko), the host router always.
//
// Run it in a private network namespace: scripts/netns-run bench_busline_tap
// [quick|short]
#include <linux/netlink.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/bench_cpu.h"
#include "busline/busline.h"
#include "busline/msg/msg_internal.h"
#include "busline/transport/transport_internal.h"

namespace {

constexpr uint32_t kSinkPort = 1000;
constexpr uint32_t kSenderPort = 1001;
constexpr uint16_t kMid = 100;
constexpr uint16_t kMidStop = 99;
constexpr uint32_t kPayload = 64;
// Long enough for a host-router sender to find a new monitor (it looks
// every 200 ms) before the measured sends.
constexpr double kWarmUpS = 0.4;

const network_module &kernel = busline::kernel_network_module;

struct Buffer {
    alignas(8) uint8_t room[DMS_NL_HDR_LEN];
    uint8_t msg[DMS_MSG_MAX_SIZE];
    uint8_t tail[8];
};

void pack(Buffer *b, uint16_t mid)
{
    memset(b, 0, sizeof *b);
    memset(b->msg + DMS_MSG_HDR_LEN, 0x5A, kPayload);
    dms_pack_msg(b->msg, kSenderPort, mid, b->msg + DMS_MSG_HDR_LEN, kPayload, kSinkPort);
}

// The sink: receives until the stop message.
pid_t start_sink(const network_module &router)
{
    int ready[2];
    if (pipe(ready) != 0)
        exit(2);
    fflush(stdout); // the child must not print it again
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = router.init();
        if (fd < 0 || router.set_rcvbuf(fd, 0x20000) != 0 || router.bind(fd, kSinkPort, 0) != 0)
            _exit(2);
        if (write(ready[1], "r", 1) != 1)
            _exit(2);
        static Buffer b;
        for (;;) {
            uint32_t len = 0;
            uint32_t from = 0;
            if (router.receive(fd, b.msg, DMS_MSG_MAX_SIZE, &len, &from) != 0)
                continue;
            dms_msg_hdr hdr;
            memcpy(&hdr, b.msg, sizeof hdr);
            if (hdr.mid == kMidStop)
                _exit(0);
        }
    }
    close(ready[1]); // a sink that dies reads as end of file
    char byte;
    if (read(ready[0], &byte, 1) != 1) {
        fprintf(stderr, "bench_busline_tap: the sink did not start\n");
        exit(2);
    }
    close(ready[0]);
    return pid;
}

// buscli monitor, its data to /dev/null; returns once it says it runs.
pid_t start_monitor(bool host)
{
    int err[2];
    if (pipe(err) != 0)
        exit(2);
    fflush(stdout); // the child must not print it again
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], STDERR_FILENO);
        if (freopen("/dev/null", "w", stdout) == nullptr)
            _exit(2);
        if (host)
            setenv("BUSLINE_ROUTER", "host", 1);
        else
            unsetenv("BUSLINE_ROUTER");
        execl(BENCH_BUSCLI, "buscli", "monitor", static_cast<char *>(nullptr));
        execlp("buscli", "buscli", "monitor", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(err[1]);
    char line[256];
    FILE *f = fdopen(err[0], "r");
    if (f == nullptr || fgets(line, sizeof line, f) == nullptr || strstr(line, "monitoring") == nullptr) {
        fprintf(stderr, "bench_busline_tap: the monitor did not start%s%s", f ? ": " : "", f ? line : "\n");
        exit(2);
    }
    // Its stderr stays open (never read again: it says little).
    return pid;
}

struct Figures {
    double cpu_us;
    double wall_us;
};

template <typename Send>
Figures measure(int count, Send send)
{
    const double warm_end = bench::wall_s() + kWarmUpS;
    while (bench::wall_s() < warm_end)
        send();
    const double cpu0 = bench::thread_cpu_s();
    const double wall0 = bench::wall_s();
    for (int i = 0; i < count; i++)
        send();
    return Figures{(bench::thread_cpu_s() - cpu0) * 1e6 / count, (bench::wall_s() - wall0) * 1e6 / count};
}

void print(const char *what, Figures f)
{
    printf("  %-34s %8.2f us cpu %8.2f us wall\n", what, f.cpu_us, f.wall_us);
}

bool run(const char *name, const network_module &router, bool host, int count)
{
    const pid_t sink = start_sink(router);
    const int fd = router.init();
    if (fd < 0 || router.bind(fd, kSenderPort, 0) != 0) {
        fprintf(stderr, "bench_busline_tap: no sender socket on the %s\n", name);
        return false;
    }
    static Buffer b;
    pack(&b, kMid);
    const uint32_t len = DMS_MSG_LEN(kPayload);
    auto bus_send = [&] {
        if (router.send(fd, b.msg, len, kSinkPort, 0, kSenderPort) != 0)
            exit(3);
    };
    // The floor: the datagram the transport would send, sent as it stands.
    struct sockaddr_nl nl = {};
    nl.nl_family = AF_NETLINK;
    nl.nl_pid = kSinkPort;
    struct sockaddr_un un = {};
    un.sun_family = AF_UNIX;
    const int n = snprintf(un.sun_path + 1, sizeof un.sun_path - 1, "busline/p/%08x", kSinkPort);
    const auto un_len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + static_cast<size_t>(n));
    router.send(fd, b.msg, len, kSinkPort, 0, kSenderPort); // fills in the netlink header
    const size_t dgram = static_cast<size_t>(busline::nl_datagram_len(len));
    auto raw_send = [&] {
        const ssize_t sent = host ? sendto(fd, b.room, dgram, 0, reinterpret_cast<struct sockaddr *>(&un), un_len)
                                  : sendto(fd, b.room, dgram, 0, reinterpret_cast<struct sockaddr *>(&nl), sizeof nl);
        if (sent != static_cast<ssize_t>(dgram))
            exit(3);
    };

    printf("%s, %u-byte sends, %d each:\n", name, kPayload, count);
    const Figures floor = measure(count, raw_send);
    const Figures off = measure(count, bus_send);
    const pid_t monitor = start_monitor(host);
    const Figures on = measure(count, bus_send);
    kill(monitor, SIGTERM);
    waitpid(monitor, nullptr, 0);
    const Figures off_again = measure(count, bus_send);

    pack(&b, kMidStop);
    router.send(fd, b.msg, DMS_MSG_LEN(kPayload), kSinkPort, 0, kSenderPort);
    waitpid(sink, nullptr, 0);
    router.release(fd);

    print("plain sendto (floor)", floor);
    print("send, no monitor", off);
    print("send, one monitor", on);
    print("send, no monitor again", off_again);
    const double off_ratio = off.cpu_us / floor.cpu_us;
    if (host)
        printf("  %s: send with no monitor / plain sendto, cpu %.2f (the host router's own work; not judged)\n", name,
               off_ratio);
    else
        printf("  %s: send with no monitor / plain sendto, cpu %.2f (goal <= 1.10: %s)\n", name, off_ratio,
               bench::verdict(off_ratio <= 1.10));
    printf("  %s: send with one monitor / with none, cpu %.2f (not judged)\n", name, on.cpu_us / off.cpu_us);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    int count = 20000;
    if (argc > 1 && strcmp(argv[1], "quick") == 0)
        count = 2000;
    else if (argc > 1 && strcmp(argv[1], "short") == 0)
        count = 5000;
    signal(SIGPIPE, SIG_IGN);
    bool ok = true;
    const int probe = socket(AF_NETLINK, SOCK_DGRAM, NETLINK_DMS);
    if (probe >= 0) {
        close(probe);
        ok = run("kernel router", kernel, false, count) && ok;
    } else {
        printf("kernel router: protocol %d not served here (run bench_busline_vm)\n", NETLINK_DMS);
    }
    ok = run("host router", busline::host_network_module, true, count) && ok;
    return ok ? 0 : 1;
}
