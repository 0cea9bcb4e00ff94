// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
#include "tests/busline/bus_fixture.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <poll.h>
#include <sched.h>
#include <unistd.h>

namespace bustest {

namespace {

// A message buffer with the transport's header room in front.
struct alignas(8) WireBuffer {
    uint8_t room[DMS_NL_HDR_LEN];
    // The 8 spare bytes let send_bytes pass on a message slightly longer than DMS_MSG_MAX_SIZE.
    uint8_t msg[DMS_MSG_MAX_SIZE + 8];
};

// A hangup or error on fd also counts as readable, so the read that follows reports it. A timeout
// or an interrupted poll gives false.
bool wait_readable(int fd, int timeout_ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) == 1;
}

} // namespace

dms_msg_hdr Datagram::header() const
{
    dms_msg_hdr hdr{};
    // A datagram shorter than a header fills only the first fields; the rest stay zero.
    memcpy(&hdr, msg.data(), std::min(msg.size(), sizeof hdr));
    return hdr;
}

// The length comes from the datagram's size, not from its header; anything shorter than an empty
// message gives no payload.
std::vector<uint8_t> Datagram::payload() const
{
    if (msg.size() < DMS_MSG_LEN(0))
        return {};
    return std::vector<uint8_t>(msg.begin() + DMS_MSG_HDR_LEN, msg.end() - DMS_MSG_CRC_LEN);
}

// Bytes past the last full word are dropped: a payload of 10 bytes gives 2 words.
std::vector<uint32_t> Datagram::words() const
{
    std::vector<uint8_t> bytes = payload();
    std::vector<uint32_t> out(bytes.size() / 4);
    if (!out.empty())
        memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// The caller keeps len small enough for header, data and CRC to fit the buffer; data may be null
// when len is 0.
std::vector<uint8_t> make_msg(uint32_t src, uint32_t dst, uint32_t mid, const void *data, uint32_t len)
{
    WireBuffer buf{};
    auto *hdr = reinterpret_cast<dms_msg_hdr *>(buf.msg);
    dms_msg_build_header(hdr, src, dst, mid, static_cast<uint16_t>(len));
    if (len)
        memcpy(buf.msg + DMS_MSG_HDR_LEN, data, len);
    // The CRC is set last, once header and payload are in place.
    dms_msg_set_crc(hdr);
    return std::vector<uint8_t>(buf.msg, buf.msg + DMS_MSG_LEN(len));
}

// With id and groups both 0 the socket is left unbound. If init fails, fd_ stays negative and the
// destructor releases nothing.
RawPort::RawPort(uint32_t id, uint32_t groups) : id_(id)
{
    fd_ = g_network_module.init();
    if (fd_ < 0)
        return;
    g_network_module.set_nonblocking(fd_);
    if (id != 0 || groups != 0)
        bound_ = g_network_module.bind(fd_, id, groups) == 0;
}

RawPort::~RawPort()
{
    if (fd_ >= 0)
        g_network_module.release(fd_);
}

int RawPort::send_msg(uint32_t mid, const void *data, uint32_t len, uint32_t to, uint32_t groups)
{
    return send_bytes(make_msg(id_, to, mid, data, len), to, groups);
}

// The bytes go out as given, with header and CRC untouched, so a test can send a malformed
// message. The copy provides the header room that a vector lacks.
int RawPort::send_bytes(const std::vector<uint8_t> &msg, uint32_t to, uint32_t groups)
{
    WireBuffer buf{};
    memcpy(buf.msg, msg.data(), std::min(msg.size(), sizeof buf.msg));
    return g_network_module.send(fd_, buf.msg, static_cast<uint32_t>(msg.size()), to, groups, id_);
}

// timeout_ms applies to each wait, so it starts afresh after an ENOBUFS. On failure out is left as
// it was.
bool RawPort::receive(Datagram &out, int timeout_ms)
{
    WireBuffer buf{};
    uint32_t len = 0, from = 0;
    for (;;) {
        if (!wait_readable(fd_, timeout_ms))
            return false;
        if (g_network_module.receive(fd_, buf.msg, DMS_MSG_MAX_SIZE, &len, &from) == 0)
            break;
        // The kernel router reports once that it dropped datagrams for a
        // full buffer (ENOBUFS); what is queued behind it is still there.
        if (errno != ENOBUFS)
            return false;
    }
    len = std::min<uint32_t>(len, DMS_MSG_MAX_SIZE);
    out.msg.assign(buf.msg, buf.msg + len);
    out.from = from;
    return true;
}

// Ends when nothing has arrived for quiet_ms or a receive fails, so steady traffic keeps it
// collecting.
std::vector<Datagram> RawPort::receive_all(int quiet_ms)
{
    std::vector<Datagram> all;
    Datagram d;
    while (receive(d, quiet_ms))
        all.push_back(d);
    return all;
}

// After unshare the calling thread stays in the new network namespace, so sockets meant to use the
// raised limit must be created afterwards.
bool raise_datagram_queue_limit(int limit)
{
    const char *path = "/proc/sys/net/unix/max_dgram_qlen";
    auto read_limit = [&]() {
        int value = -1;
        if (FILE *f = fopen(path, "r")) {
            if (fscanf(f, "%d", &value) != 1)
                value = -1;
            fclose(f);
        }
        return value;
    };
    if (read_limit() >= limit)
        return true;
    // A namespace of our own, so the setting can never reach the machine's.
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    if (FILE *f = fopen(path, "w")) {
        fprintf(f, "%d\n", limit);
        fclose(f);
    }
    // Read back rather than assumed, because neither the open nor the write above is checked.
    return read_limit() >= limit;
}

bool pump_once(dms_handler *h, int wait_ms)
{
    if (!wait_readable(h->fd, wait_ms))
        return false;
    // Only DMS_ERR_RECEIVE ends the drain; any other result, error or not, moves on to the next
    // message.
    while (dms_receive(h) != DMS_ERR_RECEIVE) {
    }
    return true;
}

void pump_quiet(dms_handler *h, int quiet_ms)
{
    while (pump_once(h, quiet_ms)) {
    }
}

// The list is circular and its head is no entry, so the walk stops on coming back to it. The mids
// are copied, so the result outlives later changes to the list.
std::map<uint32_t, std::vector<uint32_t>> neighbors_of(dms_handler *h)
{
    std::map<uint32_t, std::vector<uint32_t>> out;
    for (list_head *pos = h->neighbors.next; pos != &h->neighbors; pos = pos->next) {
        auto *n = list_entry(pos, dms_neighbor, node);
        out[n->id] = std::vector<uint32_t>(n->mids, n->mids + n->mid_num);
    }
    return out;
}

// Ids come in ascending order, mids in their stored order: {5: [1, 2], 7: []} gives "5:1,2;7:".
std::string neighbors_text(const std::map<uint32_t, std::vector<uint32_t>> &list)
{
    std::ostringstream out;
    bool first = true;
    for (const auto &[id, mids] : list) {
        if (!first)
            out << ';';
        first = false;
        out << id << ':';
        for (size_t i = 0; i < mids.size(); i++)
            out << (i ? "," : "") << mids[i];
    }
    return out.str();
}

// ---- Agent ---------------------------------------------------------------

namespace {

constexpr int kMaxCounted = 64;
struct MidCount {
    uint32_t mid;
    int count;
};
// Each agent is a forked process, so these counters are its own. A mid that is merely asked about
// takes one of the 64 slots too.
MidCount g_counts[kMaxCounted];
int g_counted = 0;
useconds_t g_delay_us = 0; // per message, for a reader that is merely slow

int &count_of(uint32_t mid)
{
    for (int i = 0; i < g_counted; i++) {
        if (g_counts[i].mid == mid)
            return g_counts[i].count;
    }
    g_counts[g_counted] = {mid, 0};
    return g_counts[g_counted++].count;
}

// The callback learns the mid from the received header.
int agent_cb(dms_handler *h, void *, uint32_t, uint32_t)
{
    auto *hdr = reinterpret_cast<dms_msg_hdr *>(h->recv_buf);
    count_of(hdr->mid)++;
    // The delay runs inside dispatch, so it holds up the agent's command handling as well as its
    // queue.
    if (g_delay_us)
        usleep(g_delay_us);
    return 0;
}

// Reads one byte at a time so that nothing beyond the newline is consumed. The timeout applies to
// each byte, and end of file gives false.
bool read_line(int fd, std::string &line, int timeout_ms)
{
    line.clear();
    for (;;) {
        if (!wait_readable(fd, timeout_ms))
            return false;
        char c;
        if (read(fd, &c, 1) != 1)
            return false;
        if (c == '\n')
            return true;
        line.push_back(c);
    }
}

void write_line(int fd, const std::string &line)
{
    std::string out = line + "\n";
    ssize_t n = write(fd, out.data(), out.size());
    (void)n;
}

int agent_main(uint32_t id, const std::vector<uint32_t> &mids, int cmd_fd, int reply_fd)
{
    dms_handler *h = dms_create_handler(id);
    if (!h) {
        write_line(reply_fd, "create failed");
        return 1;
    }
    for (uint32_t mid : mids)
        dms_attach_event(h, mid, agent_cb);
    // Sent only after the attach calls, so the Agent constructor does not return early on a good
    // start.
    write_line(reply_fd, "ready");
    std::vector<uint8_t> payload(DMS_MSG_MAX_DATA, 0x5a);
    for (;;) {
        pollfd p[2] = {{h->fd, POLLIN, 0}, {cmd_fd, POLLIN, 0}};
        if (poll(p, 2, 1000) <= 0)
            continue;
        // Messages are drained before the command is read, so a "count" that arrives along with
        // them includes them.
        if (p[0].revents & POLLIN) {
            while (dms_receive(h) != DMS_ERR_RECEIVE) {
            }
        }
        // POLLHUP is let through so that a closed command pipe makes read_line fail, which ends
        // the loop and destroys the handler.
        if (!(p[1].revents & (POLLIN | POLLHUP)))
            continue;
        std::string line;
        if (!read_line(cmd_fd, line, 1000))
            break;
        std::istringstream in(line);
        std::string op;
        // Numbers left out of a command stay 0: "count 7" gives arg 7 and len 0.
        uint32_t arg = 0, len = 0;
        in >> op >> arg >> len;
        if (op == "attach") {
            write_line(reply_fd, std::to_string(dms_attach_event(h, arg, agent_cb)));
        } else if (op == "detach") {
            write_line(reply_fd, std::to_string(dms_detach_event(h, arg, agent_cb)));
        } else if (op == "send") {
            write_line(reply_fd, std::to_string(dms_send(h, arg, payload.data(), len)));
        } else if (op == "slow") {
            g_delay_us = arg;
            write_line(reply_fd, "0");
        } else if (op == "count") {
            write_line(reply_fd, std::to_string(count_of(arg)));
        } else if (op == "neighbors") {
            write_line(reply_fd, neighbors_text(neighbors_of(h)));
        } else if (op == "quit") {
            // Destroyed before the reply, so whoever asked knows the handler is gone once the
            // answer arrives.
            dms_destroy_handler(h);
            write_line(reply_fd, "0");
            return 0;
        } else {
            write_line(reply_fd, "?");
        }
    }
    dms_destroy_handler(h);
    return 0;
}

} // namespace

Agent::Agent(uint32_t id, const std::vector<uint32_t> &mids) : id_(id)
{
    int cmd[2], reply[2];
    if (pipe(cmd) != 0 || pipe(reply) != 0)
        abort();
    child_ = testkit::ChildProcess::fork_fn([&]() {
        // If the child kept its copy of the command pipe's write end, it would never see that pipe
        // hang up.
        close(cmd[1]);
        close(reply[0]);
        return agent_main(id, mids, cmd[0], reply[1]);
    });
    close(cmd[0]);
    // With the parent's copy closed, a child that dies ends the reply pipe at once instead of
    // leaving read_line to time out.
    close(reply[1]);
    cmd_fd_ = cmd[1];
    reply_fd_ = reply[0];
    std::string line;
    // A failed start is only printed; the object still exists.
    if (!read_line(reply_fd_, line, 5000) || line != "ready")
        fprintf(stderr, "agent %u did not start: %s\n", id, line.c_str());
}

Agent::~Agent()
{
    if (child_.running())
        quit();
    close(cmd_fd_);
    close(reply_fd_);
}

// Replies are matched to commands by order alone: one line out, one line back.
std::string Agent::ask(const std::string &command, int timeout_ms)
{
    write_line(cmd_fd_, command);
    std::string line;
    if (!read_line(reply_fd_, line, timeout_ms))
        return "no answer";
    return line;
}

// expected must match the neighbors_text form exactly, ids ascending.
bool Agent::wait_neighbors(const std::string &expected, int timeout_ms)
{
    return testkit::wait_until([&]() { return ask("neighbors") == expected; }, timeout_ms);
}

// SIGKILL leaves the agent no chance to run dms_destroy_handler, unlike quit.
int Agent::kill_hard()
{
    return child_.kill(SIGKILL);
}

void Agent::quit()
{
    if (!child_.running())
        return;
    ask("quit");
    child_.wait(3000);
}

} // namespace bustest
