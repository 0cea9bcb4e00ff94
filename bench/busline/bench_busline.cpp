// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Bus transport figures: round trip and throughput of 64-byte and 8192-byte
// messages between two processes through the host router and, where
// netlink protocol 30 is served (in the VM, with dms_router.ko), through the
// kernel router, each next to plain Unix datagram sockets carrying the same
// datagrams between the same two processes in the same run (the floor), in
// wall time and in processor time of both processes per operation, and the
// CRC cost per byte.
//
// Run it in a private network namespace: scripts/netns-run bench_busline
// [quick|short|crc]
#include <linux/netlink.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#if defined(__x86_64__)
#include <cpuid.h>
#endif
#include <initializer_list>

#include "bench/bench_cpu.h"
#include "bench/bench_syscalls.h"
#include "busline/busline.h"
#include "busline/msg/msg_internal.h"
#include "busline/transport/transport_internal.h"

namespace {

const network_module &host = busline::host_network_module;

const network_module &kernel = busline::kernel_network_module;

constexpr uint32_t kServerPort = 1000;
constexpr uint32_t kClientPort = 1001;
constexpr uint16_t kMidStop = 99;

double now_s()
{
    struct timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Buffer {
    alignas(8) uint8_t room[DMS_NL_HDR_LEN];
    uint8_t msg[DMS_MSG_MAX_SIZE];
    uint8_t tail[8];
};

// One side of a two-process exchange, over either carrier.
class Carrier {
public:
    virtual ~Carrier() = default;
    virtual void open_as(bool server) = 0;
    // Sends the message of len bytes (its datagram, for the floor).
    virtual void send(Buffer *b, uint32_t len) = 0;
    // Blocks for one message; returns its length.
    virtual uint32_t receive(Buffer *b) = 0;
    virtual void close_all() = 0;
    virtual const char *name() const = 0;
};

// A bus socket of either router.
class BusCarrier : public Carrier {
public:
    explicit BusCarrier(const network_module &router) : router_(router) {}
    void open_as(bool server) override
    {
        fd_ = router_.init();
        self_ = server ? kServerPort : kClientPort;
        peer_ = server ? kClientPort : kServerPort;
        // The endpoint's receive buffer, so a burst fits as it would there.
        if (fd_ < 0 || router_.set_rcvbuf(fd_, 0x20000) != 0 || router_.bind(fd_, self_, 0) != 0)
            exit(2);
    }
    void send(Buffer *b, uint32_t len) override
    {
        if (router_.send(fd_, b->msg, len, peer_, 0, self_) != 0)
            exit(3);
    }
    uint32_t receive(Buffer *b) override
    {
        uint32_t len = 0;
        uint32_t from = 0;
        if (router_.receive(fd_, b->msg, DMS_MSG_MAX_SIZE, &len, &from) != 0)
            exit(4);
        return len;
    }
    void close_all() override { router_.release(fd_); }
    const char *name() const override { return &router_ == &host ? "host router" : "kernel router"; }

private:
    const network_module &router_;
    int fd_ = -1;
    uint32_t self_ = 0;
    uint32_t peer_ = 0;
};

class RawCarrier : public Carrier {
public:
    void open_as(bool server) override
    {
        fd_ = socket(AF_UNIX, SOCK_DGRAM, 0);
        const socklen_t self_len = name(server ? "bench-raw-server" : "bench-raw-client", &self_);
        peer_len_ = name(server ? "bench-raw-client" : "bench-raw-server", &peer_);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<struct sockaddr *>(&self_), self_len) != 0)
            exit(2);
    }
    void send(Buffer *b, uint32_t len) override
    {
        const size_t dgram = static_cast<size_t>(busline::nl_datagram_len(len));
        if (sendto(fd_, b->room, dgram, 0, reinterpret_cast<struct sockaddr *>(&peer_), peer_len_) !=
            static_cast<ssize_t>(dgram))
            exit(3);
    }
    uint32_t receive(Buffer *b) override
    {
        const ssize_t n = recv(fd_, b->room, DMS_NL_HDR_LEN + DMS_MSG_MAX_SIZE, 0);
        if (n < static_cast<ssize_t>(DMS_NL_HDR_LEN))
            exit(4);
        uint32_t len;
        memcpy(&len, b->room, sizeof len);
        return len;
    }
    void close_all() override { close(fd_); }
    const char *name() const override { return "raw unix"; }

private:
    static socklen_t name(const char *text, struct sockaddr_un *addr)
    {
        *addr = {};
        addr->sun_family = AF_UNIX;
        const size_t n = strlen(text);
        memcpy(addr->sun_path + 1, text, n);
        return static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + n);
    }
    int fd_ = -1;
    struct sockaddr_un self_ = {};
    struct sockaddr_un peer_ = {};
    socklen_t peer_len_ = 0;
};

enum class Mode { Echo, Sink };

uint16_t mid_of(const Buffer &b)
{
    dms_msg_hdr hdr;
    memcpy(&hdr, b.msg, sizeof hdr);
    return hdr.mid;
}

void prepare(Buffer *b, uint32_t payload, uint16_t mid)
{
    memset(b, 0, sizeof *b);
    memset(b->msg + DMS_MSG_HDR_LEN, 0x5A, payload);
    dms_pack_msg(b->msg, kClientPort, mid, b->msg + DMS_MSG_HDR_LEN, payload, kServerPort);
}

// Server: echoes every message (Echo) or acknowledges every count-th (Sink),
// until the stop message.
[[noreturn]] void serve(Carrier &c, Mode mode, int count, int ready_fd)
{
    c.open_as(true);
    const char byte = 'r';
    if (write(ready_fd, &byte, 1) != 1)
        exit(5);
    static Buffer b;
    int seen = 0;
    for (;;) {
        const uint32_t len = c.receive(&b);
        if (mid_of(b) == kMidStop)
            break;
        if (mode == Mode::Echo) {
            c.send(&b, len);
        } else if (++seen == count) {
            seen = 0;
            c.send(&b, len);
        }
    }
    c.close_all();
    exit(0);
}

pid_t start_server(Carrier &server_side, Mode mode, int count)
{
    int ready[2];
    if (pipe(ready) != 0)
        exit(6);
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        serve(server_side, mode, count, ready[1]);
    }
    close(ready[1]);
    char byte;
    if (read(ready[0], &byte, 1) != 1)
        exit(7);
    close(ready[0]);
    return pid;
}

// Processor time of both processes per message or round trip of the last
// measurement: the client's thread and the server child's (reaped), in
// microseconds.
double g_cpu_per_op_us = 0;

double children_cpu_s()
{
    rusage usage = {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void stop_server(Carrier &c, pid_t pid)
{
    static Buffer stop;
    prepare(&stop, 0, kMidStop);
    c.send(&stop, DMS_MSG_LEN(0));
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "server failed (status %d)\n", status);
        exit(8);
    }
}

// Mean round trip in microseconds.
double round_trip_us(Carrier &client, Carrier &server_side, uint32_t payload, int iterations)
{
    const pid_t pid = start_server(server_side, Mode::Echo, 0);
    client.open_as(false);
    static Buffer out;
    static Buffer in;
    prepare(&out, payload, 50);
    for (int i = 0; i < iterations / 10; i++) { // warm-up
        client.send(&out, DMS_MSG_LEN(payload));
        client.receive(&in);
    }
    const double children_before = children_cpu_s();
    const double cpu_start = bench::thread_cpu_s();
    char name[64];
    snprintf(name, sizeof name, "%s round trip %u B, both processes", client.name(), payload);
    const double start = now_s();
    // Two hops: a send and a receive each, nothing else (the receives block).
    bench::SyscallStretch stretch(name, 4);
    for (int i = 0; i < iterations; i++) {
        client.send(&out, DMS_MSG_LEN(payload));
        client.receive(&in);
    }
    stretch.done(iterations);
    const double elapsed = now_s() - start;
    const double client_cpu = bench::thread_cpu_s() - cpu_start;
    stop_server(client, pid);
    // The server's whole life, its warm-up included: a little high.
    g_cpu_per_op_us = (client_cpu + children_cpu_s() - children_before) / iterations * 1e6;
    client.close_all();
    return elapsed / iterations * 1e6;
}

// Messages per second, one way, the receiver acknowledging each batch.
double throughput_per_s(Carrier &client, Carrier &server_side, uint32_t payload, int messages)
{
    constexpr int kBatch = 256;
    const pid_t pid = start_server(server_side, Mode::Sink, kBatch);
    client.open_as(false);
    static Buffer out;
    static Buffer in;
    prepare(&out, payload, 50);
    const int batches = messages / kBatch;
    const double children_before = children_cpu_s();
    const double cpu_start = bench::thread_cpu_s();
    const double start = now_s();
    for (int b = 0; b < batches; b++) {
        for (int i = 0; i < kBatch; i++)
            client.send(&out, DMS_MSG_LEN(payload));
        client.receive(&in);
    }
    const double elapsed = now_s() - start;
    const double client_cpu = bench::thread_cpu_s() - cpu_start;
    stop_server(client, pid);
    g_cpu_per_op_us = (client_cpu + children_cpu_s() - children_before) / (batches * kBatch) * 1e6;
    client.close_all();
    return batches * kBatch / elapsed;
}

#if defined(__x86_64__)
// True on a core that qemu emulates (as in the VM benchmarks): its
// hypervisor leaf says "TCGTCGTCGTCG". A core under a real hypervisor runs
// the host's instructions and is judged.
bool emulated_core()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(1, eax, ebx, ecx, edx);
    if ((ecx & (1u << 31)) == 0)
        return false;
    __cpuid(0x40000000, eax, ebx, ecx, edx);
    char vendor[13] = {};
    memcpy(vendor, &ebx, 4);
    memcpy(vendor + 4, &ecx, 4);
    memcpy(vendor + 8, &edx, 4);
    return strcmp(vendor, "TCGTCGTCGTCG") == 0;
}
#endif

// Processor ns per byte of one CRC update over a whole largest message,
// median of 9.
template <typename Update>
double crc_ns_per_byte(const uint8_t *bytes, uint32_t len, int rounds, Update update)
{
    double runs[9];
    volatile uint32_t sink = 0;
    for (double &run : runs) {
        const double start = bench::thread_cpu_s();
        for (int i = 0; i < rounds; i++)
            sink = sink ^ update(busline::kCrcInit, bytes, len);
        run = (bench::thread_cpu_s() - start) / (static_cast<double>(rounds) * len) * 1e9;
    }
    std::sort(runs, runs + 9);
    return runs[4];
}

// The peer: zlib's crc32 (the reflected CRC-32, the same work per byte).
uint32_t zlib_update(uint32_t crc, const void *bytes, uint32_t len)
{
    return static_cast<uint32_t>(crc32(crc, static_cast<const Bytef *>(bytes), len));
}

void crc_cost(int scale)
{
    static uint8_t bytes[DMS_MSG_MAX_SIZE];
    for (size_t i = 0; i < sizeof bytes; i++)
        bytes[i] = static_cast<uint8_t>(i * 31);
    const int rounds = 2000 / scale;
    const double sliced = crc_ns_per_byte(bytes, sizeof bytes, rounds, busline::crc_update);
    const double zlib = crc_ns_per_byte(bytes, sizeof bytes, rounds, zlib_update);
    const double tables = crc_ns_per_byte(bytes, sizeof bytes, rounds, busline::crc_update_tables);
    const double bytewise = crc_ns_per_byte(bytes, sizeof bytes, rounds, busline::crc_update_bytewise);
#if defined(__x86_64__)
    constexpr double kGoal = 0.5;
    const char *goal = emulated_core() ? "not judged on an emulated core" : bench::verdict(sliced <= kGoal * zlib);
    const char *core = "x86-64";
#else
    // The board's core, or qemu-arm -cpu arm926 standing in for it.
    constexpr double kGoal = 0.8;
    const char *goal = bench::verdict(sliced <= kGoal * zlib);
    const char *core = "ARMv5";
#endif
    printf("crc32 over %u-byte messages: %.3f ns/byte, %.1f MB/s; zlib crc32 %.3f ns/byte; crc/zlib %.2f "
           "(goal <= %.1f of zlib on %s: %s)\n",
           static_cast<unsigned>(sizeof bytes), sliced, 1e3 / sliced, zlib, sliced / zlib, kGoal, core, goal);
    printf("  %s; braided tables alone %.3f ns/byte, byte table alone %.3f ns/byte; braided/byte table %.2f; "
           "tables %zu bytes of .rodata (byte table alone 1024)\n",
           busline::carryless_available() ? "carry-less folding" : "braided tables", tables, bytewise,
           tables / bytewise, busline::crc_table_bytes());
}

bool kernel_router_present()
{
    const int fd = socket(AF_NETLINK, SOCK_DGRAM, NETLINK_DMS);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// Median of repeated runs, the floor and the router alternating so that
// both see the same machine load.
template <typename Measure>
void compare(const char *what, const char *unit, int rounds, const network_module &router, const char *router_name,
             Measure measure)
{
    double bus_runs[16];
    double raw_runs[16];
    double bus_cpu[16];
    double raw_cpu[16];
    for (int r = 0; r < rounds; r++) {
        RawCarrier raw_client, raw_server;
        BusCarrier bus_client(router), bus_server(router);
        raw_runs[r] = measure(raw_client, raw_server);
        raw_cpu[r] = g_cpu_per_op_us;
        bus_runs[r] = measure(bus_client, bus_server);
        bus_cpu[r] = g_cpu_per_op_us;
    }
    std::sort(bus_runs, bus_runs + rounds);
    std::sort(raw_runs, raw_runs + rounds);
    std::sort(bus_cpu, bus_cpu + rounds);
    std::sort(raw_cpu, raw_cpu + rounds);
    const double bus_median = bus_runs[rounds / 2];
    const double raw_median = raw_runs[rounds / 2];
    const int decimals = strcmp(unit, "us") == 0 ? 2 : 0;
    printf("%-28s %-14s %12.*f %-6s %12.*f %-6s %6.2f %10.2f %10.2f %6.2f\n", what, router_name, decimals, bus_median,
           unit, decimals, raw_median, unit, bus_median / raw_median, bus_cpu[rounds / 2], raw_cpu[rounds / 2],
           bus_cpu[rounds / 2] / raw_cpu[rounds / 2]);
}

} // namespace

int main(int argc, char **argv)
{
    // "quick" shortens the runs (for a smoke test of the program itself),
    // "short" to what an emulated machine gets through in minutes.
    // Under the tracer it runs as "quick": system calls per operation do
    // not depend on the length.
    const bool quick = (argc > 1 && strcmp(argv[1], "quick") == 0) || bench::syscall_run();
    const bool brief = argc > 1 && strcmp(argv[1], "short") == 0;
    const int scale = quick ? 20 : (brief ? 10 : 1);
    // "crc" measures the CRC alone (as under qemu-arm -cpu arm926 for the
    // board's core, where the bus is not served).
    if (argc > 1 && strcmp(argv[1], "crc") == 0) {
        crc_cost(10);
        return 0;
    }
    const int rounds = quick ? 1 : (brief ? 3 : 7);
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);

    struct Router {
        const network_module *table;
        const char *name;
    };
    Router routers[2] = {{&host, "host router"}};
    int router_count = 1;
    if (kernel_router_present())
        routers[router_count++] = {&kernel, "kernel router"};

    char title[64];
    snprintf(title, sizeof title, "two processes, median of %d", rounds);
    printf("%-28s %-14s %19s %19s  ratio %21s  ratio\n", title, "router", "through it", "raw unix (floor)",
           "processor us, both");
    for (uint32_t payload : {64u, 8192u}) {
        for (int r = 0; r < router_count; r++) {
            char what[64];
            const int iterations = 5000 / scale;
            snprintf(what, sizeof what, "round trip, %u B payload", payload);
            compare(what, "us", rounds, *routers[r].table, routers[r].name, [&](Carrier &client, Carrier &server) {
                return round_trip_us(client, server, payload, iterations);
            });
            const int messages = (payload > 1024 ? 20480 : 51200) / scale;
            snprintf(what, sizeof what, "throughput, %u B payload", payload);
            compare(what, "msg/s", rounds, *routers[r].table, routers[r].name, [&](Carrier &client, Carrier &server) {
                return throughput_per_s(client, server, payload, messages);
            });
        }
    }
    crc_cost(scale);
    return 0;
}
