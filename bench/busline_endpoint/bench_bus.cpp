// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The bus: two endpoints in two processes on the host router. Requests and
// pushes go out with dms_send (the neighbor fan-out), answers with
// dms_sendto to the sender; the receiver drains with dms_receive.
#include <unistd.h>

#include <vector>

#include "bench/bench_syscalls.h"
#include "bench/busline_endpoint/bench_common.h"
#include "busline/busline.h"

namespace bench {

namespace {

// The client forks a server, waits until it is ready and known as a neighbor, then times two
// phases for each size: echo round trips, and windows of pushes each closed by a sync. Callbacks
// run while drain receives, and they report to the waiting loops through the globals, of which
// each process has its own copy after the fork. A quit message ends the server, and its exit
// status decides whether the figures count.
constexpr uint32_t kServerId = 2;
constexpr uint32_t kClientId = 1;
constexpr uint32_t kMidEcho = 100, kMidEchoReply = 101, kMidPush = 102, kMidSync = 103, kMidSyncReply = 104,
                   kMidQuit = 105;

bool g_quit = false;
int g_answers = 0;
uint32_t g_last_len = 0;

int echo_cb(dms_handler *h, void *data, uint32_t len, uint32_t from)
{
    dms_sendto(h, h->fd, kMidEchoReply, data, len, from);
    return 0;
}
// No answer goes back, so the one-way figure carries no reply per message, only one per window.
int push_cb(dms_handler *, void *, uint32_t, uint32_t)
{
    return 0;
}
int sync_cb(dms_handler *h, void *, uint32_t, uint32_t from)
{
    dms_sendto(h, h->fd, kMidSyncReply, nullptr, 0, from);
    return 0;
}
int quit_cb(dms_handler *, void *, uint32_t, uint32_t)
{
    g_quit = true;
    return 0;
}
// Echo and sync replies share one counter, so only one request may be outstanding for a count to
// identify its answer.
int answer_cb(dms_handler *, void *, uint32_t len, uint32_t)
{
    g_answers++;
    g_last_len = len;
    return 0;
}

void drain(dms_handler *h)
{
    // Any nonzero result ends the loop, an empty queue and an error alike.
    while (dms_receive(h) == 0) {
    }
}

int bus_server(void *arg)
{
    int ready_fd = *static_cast<int *>(arg);
    dms_handler *h = dms_create_handler(kServerId);
    if (!h)
        return 1;
    dms_attach_event(h, kMidEcho, echo_cb);
    dms_attach_event(h, kMidPush, push_cb);
    dms_attach_event(h, kMidSync, sync_cb);
    dms_attach_event(h, kMidQuit, quit_cb);
    signal_ready(ready_fd);
    while (!g_quit) {
        // Ten seconds without traffic end the server with status 1, so it does not outlive a
        // client that gave up.
        if (!wait_readable(h->fd, 10000))
            return 1;
        drain(h);
    }
    dms_destroy_handler(h);
    return 0;
}

// Receives until answer number `want` arrived.
bool await_answer(dms_handler *h, int want)
{
    // The timeout starts anew with each wakeup, so it bounds silence, not the whole wait.
    while (g_answers < want) {
        if (!wait_readable(h->fd, 5000))
            return false;
        drain(h);
    }
    return true;
}

bool server_known(dms_handler *h)
{
    for (list_head *pos = h->neighbors.next; pos != &h->neighbors; pos = pos->next) {
        auto *n = list_entry(pos, dms_neighbor, node);
        if (n->id == kServerId && n->mid_num >= 7) // 1, 2, 3 and its four mids
            return true;
    }
    return false;
}

} // namespace

Figures run_bus()
{
    Figures f;
    int ready[2];
    if (pipe(ready) != 0)
        return f;
    dms_handler *h = dms_create_handler(kClientId);
    if (!h)
        return f;
    dms_attach_event(h, kMidEchoReply, answer_cb);
    dms_attach_event(h, kMidSyncReply, answer_cb);
    pid_t server = spawn(bus_server, &ready[1]);
    const PairCpu cpu(server);
    if (!wait_ready(ready[0], 5000))
        return f;
    // Neighbor news is taken in by draining, so the loop must receive between checks; with nothing
    // arriving it gives up after about 5000 waits of 1 ms.
    for (int i = 0; i < 5000 && !server_known(h); i++) {
        if (wait_readable(h->fd, 1))
            drain(h);
    }
    if (!server_known(h))
        return f;

    std::vector<uint8_t> msg(kLarge, 0x5a);
    const uint32_t sizes[2] = {kSmall, kLarge};
    for (int s = 0; s < 2; s++) {
        double cpu_start = cpu.now_s();
        // Both processes: per round trip two hops, each one send and one
        // receive, besides the waits for readiness and the receive that
        // finds the queue empty.
        SyscallStretch stretch(s == 0 ? "bus round trip 64 B, both processes" : "bus round trip 1 KiB, both processes");
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRoundTrips; i++) {
            // Taken before the send: with 7 answers so far, the loop waits for the eighth.
            int want = g_answers + 1;
            if (dms_send(h, kMidEcho, msg.data(), sizes[s]) != 0 || !await_answer(h, want) || g_last_len != sizes[s])
                return f;
        }
        stretch.done(kRoundTrips);
        f.rtt_us[s] = seconds_since(start) * 1e6 / kRoundTrips;
        f.rtt_cpu_us[s] = (cpu.now_s() - cpu_start) * 1e6 / kRoundTrips;

        cpu_start = cpu.now_s();

        start = std::chrono::steady_clock::now();
        // The inner loop advances sent: 100000 messages make 500 windows of 200, and the 500 syncs
        // are timed but not counted as messages.
        for (int sent = 0; sent < kOneWayMessages;) {
            for (int w = 0; w < kWindow && sent < kOneWayMessages; w++, sent++) {
                if (dms_send(h, kMidPush, msg.data(), sizes[s]) != 0)
                    return f;
            }
            int want = g_answers + 1;
            if (dms_send(h, kMidSync, nullptr, 0) != 0 || !await_answer(h, want))
                return f;
        }
        f.msgs_per_s[s] = kOneWayMessages / seconds_since(start);
        f.msg_cpu_us[s] = (cpu.now_s() - cpu_start) * 1e6 / kOneWayMessages;
    }
    dms_send(h, kMidQuit, nullptr, 0);
    f.ok = reap(server, 5000) == 0;
    dms_destroy_handler(h);
    close(ready[0]);
    close(ready[1]);
    return f;
}

} // namespace bench
