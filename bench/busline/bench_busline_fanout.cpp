// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Fan-out cost: one dms_send to N listening processes (1, 4, 16) with 64 B
// and 8 KiB payloads, next to N raw Unix datagram sends of the same bytes to
// N raw receiving processes, measured in the same run.
//
// Figures per row, in processor time of the sending process: the whole
// fan-out against the N raw sends, and the cost of each addressee after the
// first, (T(N) - T(1)) / (N - 1), against one raw send. The bus runs on the kernel router when protocol 30 is served,
// else on the host router.
//
// Run it in a private network namespace: scripts/netns-run bench_busline_fanout [quick|short]
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "bench/bench_cpu.h"
#include "busline/busline.h"
#include "busline/endpoint/endpoint_internal.h"
#include "busline/transport/transport_internal.h"

namespace {

constexpr uint32_t kSenderId = 4000;
constexpr uint32_t kListenerBase = 4100;
constexpr uint32_t kMid = 100;
constexpr uint32_t kMidStop = 101;
constexpr uint32_t kMidAck = 102;
// Flow control, the same on both sides: every listener acknowledges every
// g_window messages, and the sender waits for all of them, so that no queue
// overflows however slow the listeners are. A window fits the kernel
// router's receive buffer (0x20000 bytes, doubled by the kernel).
constexpr int kMaxWindow = 64;
constexpr uint32_t kWindowBytes = 96 * 1024;
int g_window = kMaxWindow;

int window_for(uint32_t payload_len)
{
    const int fits = static_cast<int>(kWindowBytes / DMS_MSG_LEN(payload_len));
    return std::min(kMaxWindow, std::max(4, fits));
}
constexpr int kSendBuffer = 1 << 20; // the host router's, given to the raw sender too

// The sender's own processor time: what packing, checksumming and sending
// cost it, without the time it waits for listeners, which do more for a bus
// message (checks, dispatch) than for a raw datagram.
double cpu_s()
{
    struct timespec ts = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void die(const char *what)
{
    fprintf(stderr, "bench_busline_fanout: %s\n", what);
    exit(2);
}

void wait_byte(int fd)
{
    char byte;
    if (read(fd, &byte, 1) != 1)
        die("a listener did not start");
}

// Sends the library's lines to /dev/null while it lives.
class QuietStdout {
public:
    QuietStdout()
    {
        fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        close(null_fd);
    }
    ~QuietStdout()
    {
        fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

private:
    int saved_ = -1;
};

// ---- bus listeners ----------------------------------------------------------

bool g_stop = false;
int g_received = 0;
int g_acks = 0;
int count_and_ack(dms_handler *h, void *, uint32_t, uint32_t)
{
    if (++g_received % g_window == 0)
        dms_sendto(h, h->fd, kMidAck, nullptr, 0, kSenderId);
    return 0;
}
int count_ack(dms_handler *, void *, uint32_t, uint32_t)
{
    g_acks++;
    return 0;
}
int stop(dms_handler *, void *, uint32_t, uint32_t)
{
    g_stop = true;
    return 0;
}

[[noreturn]] void bus_listener(uint32_t id, int ready_fd)
{
    dms_handler *h = dms_create_handler(id);
    if (!h || dms_attach_event(h, kMid, count_and_ack) != 0 || dms_attach_event(h, kMidStop, stop) != 0)
        _exit(3);
    const char byte = 'r';
    if (write(ready_fd, &byte, 1) != 1)
        _exit(4);
    while (!g_stop) {
        struct pollfd p = {h->fd, POLLIN, 0};
        if (poll(&p, 1, 100) == 1) {
            while (dms_receive(h) != -6) {
            }
        }
    }
    dms_destroy_handler(h);
    _exit(0);
}

struct BusGroup {
    dms_handler *sender = nullptr;
    std::vector<pid_t> pids;
    int sent = 0;

    void start(int n)
    {
        QuietStdout quiet; // probe answers that found a short queue full say so
        int ready[2];
        if (pipe(ready) != 0)
            die("pipe");
        for (int i = 0; i < n; i++) {
            const pid_t pid = fork();
            if (pid == 0)
                bus_listener(kListenerBase + static_cast<uint32_t>(i), ready[1]);
            pids.push_back(pid);
        }
        for (int i = 0; i < n; i++)
            wait_byte(ready[0]);
        close(ready[0]);
        close(ready[1]);
        // Created last, so that its probe is answered by every listener, by
        // unicast: a multicast advertisement may find a short host queue full.
        sender = dms_create_handler(kSenderId);
        if (!sender || dms_attach_event(sender, kMidAck, count_ack) != 0)
            die("no bus endpoint");
        g_acks = 0;
        // Learn every listener's whole list before measuring.
        for (int tries = 0; tries < 10000 && listening(kMidStop) < n; tries++) {
            // Answers that found the short host queue full are asked again.
            if (tries % 200 == 199)
                dms_send_reserved(sender, DMS_MID_PROBE, nullptr, 0);
            struct pollfd p = {sender->fd, POLLIN, 0};
            if (poll(&p, 1, 1) == 1) {
                while (dms_receive(sender) != -6) {
                }
            }
        }
        if (listening(kMidStop) != n)
            die("the listeners were not learned");
    }
    int listening(uint32_t mid)
    {
        int count = 0;
        for (list_head *pos = sender->neighbors.next; pos != &sender->neighbors; pos = pos->next) {
            const dms_neighbor *neighbor = list_entry(pos, dms_neighbor, node);
            for (uint32_t i = 0; i < neighbor->mid_num; i++)
                count += neighbor->mids[i] == mid;
        }
        return count;
    }
    void send(const uint8_t *payload, size_t len)
    {
        if (dms_send(sender, kMid, payload, static_cast<uint32_t>(len)) != 0)
            die("a fan-out failed");
        if (++sent % g_window != 0)
            return;
        const int want = sent / g_window * static_cast<int>(pids.size());
        while (g_acks < want) {
            struct pollfd p = {sender->fd, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1)
                die("the listeners stopped acknowledging");
            while (dms_receive(sender) != -6) {
            }
        }
    }
    void stop_all()
    {
        dms_send(sender, kMidStop, nullptr, 0);
        for (pid_t pid : pids)
            waitpid(pid, nullptr, 0);
        dms_destroy_handler(sender);
        pids.clear();
    }
};

// ---- raw listeners ----------------------------------------------------------

socklen_t raw_name(int index, struct sockaddr_un *addr)
{
    *addr = {};
    addr->sun_family = AF_UNIX;
    char text[64];
    const int n = snprintf(text, sizeof text, "bench-fanout-%d-%d", static_cast<int>(getpid()), index);
    memcpy(addr->sun_path + 1, text, static_cast<size_t>(n));
    return static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + static_cast<size_t>(n));
}

[[noreturn]] void raw_listener(const struct sockaddr_un &addr, socklen_t len, const struct sockaddr_un &sender,
                               socklen_t sender_len, int ready_fd)
{
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<const struct sockaddr *>(&addr), len) != 0)
        _exit(3);
    const char byte = 'r';
    if (write(ready_fd, &byte, 1) != 1)
        _exit(4);
    static uint8_t buf[DMS_NL_HDR_LEN + DMS_MSG_MAX_SIZE + 8];
    for (int received = 1;; received++) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n == 1)
            _exit(0); // the stop datagram
        if (n < 0)
            _exit(5);
        if (received % g_window == 0)
            sendto(fd, buf, 1, 0, reinterpret_cast<const struct sockaddr *>(&sender), sender_len);
    }
}

struct RawGroup {
    int fd = -1;
    int sent = 0;
    std::vector<struct sockaddr_un> names;
    std::vector<socklen_t> lens;
    std::vector<pid_t> pids;

    void start(int n)
    {
        fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
        struct sockaddr_un self;
        const socklen_t self_len = raw_name(-1, &self);
        int ready[2];
        if (fd < 0 || bind(fd, reinterpret_cast<const struct sockaddr *>(&self), self_len) != 0 || pipe(ready) != 0)
            die("raw socket");
        // The parent's pid names the sockets, so children inherit the names.
        for (int i = 0; i < n; i++) {
            struct sockaddr_un addr;
            const socklen_t len = raw_name(i, &addr);
            names.push_back(addr);
            lens.push_back(len);
            const pid_t pid = fork();
            if (pid == 0)
                raw_listener(addr, len, self, self_len, ready[1]);
            pids.push_back(pid);
        }
        for (int i = 0; i < n; i++)
            wait_byte(ready[0]);
        close(ready[0]);
        close(ready[1]);
    }
    // The same datagram to every receiver.
    void send(const uint8_t *dgram, size_t len)
    {
        for (size_t i = 0; i < names.size(); i++) {
            if (sendto(fd, dgram, len, 0, reinterpret_cast<const struct sockaddr *>(&names[i]), lens[i]) !=
                static_cast<ssize_t>(len))
                die("a raw send failed");
        }
        if (++sent % g_window != 0)
            return;
        for (size_t i = 0; i < names.size(); i++) {
            uint8_t ack;
            if (recv(fd, &ack, 1, 0) != 1)
                die("a raw listener stopped acknowledging");
        }
    }
    void stop_all()
    {
        const uint8_t byte = 0;
        for (size_t i = 0; i < names.size(); i++)
            sendto(fd, &byte, 1, 0, reinterpret_cast<const struct sockaddr *>(&names[i]), lens[i]);
        for (pid_t pid : pids)
            waitpid(pid, nullptr, 0);
        close(fd);
        fd = -1;
        sent = 0;
        names.clear();
        lens.clear();
        pids.clear();
    }
};

// ---- measurement ------------------------------------------------------------

// Sender processor microseconds per send of the group (a fan-out to n listeners, or n raw
// sends), after a warm-up.
template <typename Group, typename Bytes>
double time_sends(int n, const Bytes *bytes, size_t len, int iterations)
{
    Group group;
    group.start(n);
    // Whole windows, so that every one ends with the acknowledgements.
    iterations = std::max(g_window, iterations / g_window * g_window);
    const int warm_up = std::max(g_window, iterations / 10 / g_window * g_window);
    for (int i = 0; i < warm_up; i++)
        group.send(bytes, len);
    const double start = cpu_s();
    for (int i = 0; i < iterations; i++)
        group.send(bytes, len);
    const double elapsed = cpu_s() - start;
    group.stop_all();
    return elapsed / iterations * 1e6;
}

double bus_us(int n, uint32_t payload_len, int iterations)
{
    static uint8_t payload[DMS_MSG_MAX_DATA];
    memset(payload, 0x5A, sizeof payload);
    return time_sends<BusGroup>(n, payload, payload_len, iterations);
}

double raw_us(int n, uint32_t payload_len, int iterations)
{
    // The bytes of the bus datagram: netlink header, message, alignment.
    static uint8_t dgram[DMS_NL_HDR_LEN + DMS_MSG_MAX_SIZE + 4];
    memset(dgram, 0x5A, sizeof dgram);
    const size_t len = static_cast<size_t>(busline::nl_datagram_len(DMS_MSG_LEN(payload_len)));
    return time_sends<RawGroup>(n, dgram, len, iterations);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A network namespace of our own (a new, empty bus) whose Unix datagram
// queues hold a whole window for every listener, so that neither side ever
// finds a queue full and the figures are the sending costs alone. False
// when that is not possible (not root); the runs then share the short
// default queues.
bool private_namespace_with_long_queues()
{
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    FILE *f = fopen("/proc/sys/net/unix/max_dgram_qlen", "w");
    if (f == nullptr)
        return false;
    const bool ok = fprintf(f, "%d\n", 4 * kMaxWindow) > 0;
    return fclose(f) == 0 && ok;
}

const char *router_name()
{
    // Switch to the host router where protocol 30 has no server.
    const int fd = network_init();
    if (fd >= 0) {
        network_release(fd);
        return g_network_module.init == network_init ? "kernel router" : "host router";
    }
    busline::use_host_router();
    return "host router";
}

} // namespace

int main(int argc, char **argv)
{
    // "quick" for a smoke test of the program, "short" for an emulated machine.
    const bool quick = argc > 1 && strcmp(argv[1], "quick") == 0;
    const bool brief = argc > 1 && strcmp(argv[1], "short") == 0;
    const int scale = quick ? 20 : (brief ? 5 : 1);
    const int rounds = quick ? 1 : (brief ? 3 : 5);
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool long_queues = private_namespace_with_long_queues();
    const char *name = nullptr;
    {
        QuietStdout quiet; // "Protocol not supported" where there is no kernel router
        name = router_name();
    }

    printf("fan-out on the %s, median of %d runs, sender processor time in microseconds%s\n", name, rounds,
           long_queues ? "" : " (short Unix queues: run as root for the figures without waiting)");
    printf("%-8s %4s %12s %12s %7s %14s %14s %7s\n", "payload", "N", "fan-out", "N raw sends", "ratio", "each further",
           "one raw send", "ratio");
    double one_listener_8k = 0;
    for (uint32_t payload : {64u, 8192u}) {
        const int iterations = (payload > 1024 ? 4000 : 20000) / scale;
        g_window = window_for(payload);
        double first_bus = 0;
        for (int n : {1, 4, 16}) {
            std::vector<double> bus_runs;
            std::vector<double> raw_runs;
            for (int r = 0; r < rounds; r++) {
                raw_runs.push_back(raw_us(n, payload, iterations / n));
                bus_runs.push_back(bus_us(n, payload, iterations / n));
            }
            const double bus = median(bus_runs);
            const double raw = median(raw_runs);
            const double raw_one = raw / n;
            if (n == 1) {
                first_bus = bus;
                printf("%-8u %4d %12.2f %12.2f %7.2f %14s %14.2f %7s\n", payload, n, bus, raw, bus / raw, "-", raw_one,
                       "-");
                if (payload == 8192)
                    one_listener_8k = bus / raw;
                continue;
            }
            const double further = (bus - first_bus) / (n - 1);
            printf("%-8u %4d %12.2f %12.2f %7.2f %14.2f %14.2f %7.2f\n", payload, n, bus, raw, bus / raw, further,
                   raw_one, further / raw_one);
        }
    }
    printf("fan-out to 1 listener, 8192 B / raw send %.2f (goal <= 1.5: %s)\n", one_listener_8k,
           bench::verdict(one_listener_8k <= 1.5));
    return 0;
}
