/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// Helpers for bus tests: raw ports that speak the wire format directly,
// pumping an endpoint's receive queue, and agent processes that own an
// endpoint and answer commands over pipes.
#pragma once

#include <poll.h>
#include <time.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "busline/busline.h"
#include "tests/fixtures/child_process.h"

namespace bustest {

// One received datagram: the bus message and the sender's port.
struct Datagram {
    std::vector<uint8_t> msg;
    uint32_t from = 0;

    dms_msg_hdr header() const;
    std::vector<uint8_t> payload() const;
    std::vector<uint32_t> words() const; // payload as 32-bit host-order words
};

// A socket on the bus that is not an endpoint: sends hand-made messages and
// sees exactly what arrives at its port.
class RawPort {
public:
    // id 0 leaves the socket unbound (the router assigns a port on first send).
    explicit RawPort(uint32_t id, uint32_t groups = 0);
    ~RawPort();
    RawPort(const RawPort &) = delete;
    RawPort &operator=(const RawPort &) = delete;

    bool bound() const { return bound_; }
    int fd() const { return fd_; }
    uint32_t id() const { return id_; }

    // Builds a sound message (header, payload, CRC) and sends it.
    int send_msg(uint32_t mid, const void *data, uint32_t len, uint32_t to, uint32_t groups = 0);
    // Sends the given message bytes unchanged.
    int send_bytes(const std::vector<uint8_t> &msg, uint32_t to, uint32_t groups = 0);
    // Waits up to timeout_ms for one datagram.
    bool receive(Datagram &out, int timeout_ms);
    // Everything that arrives within quiet_ms of the previous datagram.
    std::vector<Datagram> receive_all(int quiet_ms);

private:
    int fd_ = -1;
    uint32_t id_ = 0;
    bool bound_ = false;
};

// The host router queues at most net.unix.max_dgram_qlen + 1 datagrams per
// socket (11 by default). Moves the calling process into a network namespace
// of its own (a new, empty bus) and raises the limit there for sockets
// created afterwards; false when that is not possible. Call it before
// creating endpoints and threads.
bool raise_datagram_queue_limit(int limit);

// A sound message as bytes.
std::vector<uint8_t> make_msg(uint32_t src, uint32_t dst, uint32_t mid, const void *data, uint32_t len);

bool pump_once(dms_handler *h, int wait_ms); // true when something was read

inline long long monotonic_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Receives on the endpoint until pred holds or timeout_ms passes.
template <class Pred>
bool pump_until(dms_handler *h, Pred pred, int timeout_ms)
{
    long long deadline = monotonic_ms() + timeout_ms;
    for (;;) {
        if (pred())
            return true;
        long long left = deadline - monotonic_ms();
        if (left <= 0)
            return false;
        pump_once(h, left < 20 ? static_cast<int>(left) : 20);
    }
}
// Receives everything that arrives within quiet_ms.
void pump_quiet(dms_handler *h, int quiet_ms);

// Neighbor list of an endpoint: id -> advertised mids.
std::map<uint32_t, std::vector<uint32_t>> neighbors_of(dms_handler *h);

// An endpoint in a child process. Commands (one line each, one reply line):
//   attach M / detach M       -> result code
//   send M LEN                -> result of dms_send with LEN bytes
//   slow US                   -> 0; from now on every message takes US to handle
//   count M                   -> messages received for M so far
//   neighbors                 -> "id:m,m;id:m;..." sorted by id
//   quit                      -> destroys the endpoint, replies "0", exits
class Agent {
public:
    Agent(uint32_t id, const std::vector<uint32_t> &mids);
    ~Agent();
    Agent(const Agent &) = delete;
    Agent &operator=(const Agent &) = delete;

    std::string ask(const std::string &command, int timeout_ms = 3000);
    int ask_int(const std::string &command) { return std::stoi(ask(command)); }
    // Waits until the agent's neighbor text equals expected.
    bool wait_neighbors(const std::string &expected, int timeout_ms = 3000);
    int kill_hard(); // SIGKILL, no teardown
    void quit();
    uint32_t id() const { return id_; }

private:
    uint32_t id_;
    int cmd_fd_ = -1;
    int reply_fd_ = -1;
    testkit::ChildProcess child_;
};

std::string neighbors_text(const std::map<uint32_t, std::vector<uint32_t>> &list);

} // namespace bustest
