// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The 16-byte netlink header in front of every bus message. The header room
// belongs to the caller's buffer (DMS_NL_HDR_LEN bytes before the message),
// so a message is sent and received without copying it.
#include <linux/netlink.h>

#include "busline/transport/transport_internal.h"

static_assert(DMS_NL_HDR_LEN == NLMSG_HDRLEN, "the room in front of a message holds the netlink header");
namespace busline {

namespace {

uint8_t *header_room(void *msg)
{
    return static_cast<uint8_t *>(msg) - DMS_NL_HDR_LEN;
}

} // namespace

int framed_send(const char *func, dgram_deliver_fn deliver, int fd, void *msg, uint32_t len, uint32_t dst_pid,
                uint32_t dst_groups, uint32_t src_id)
{
    if (msg == nullptr || fd < 0) {
        errno = EINVAL;
        DMS_REPORT_AS(func, "sock_send_netlink(): invalid parameter");
        return -1;
    }
    const uint64_t dgram_len = nl_datagram_len(len);
    if (dgram_len > UINT32_MAX) {
        errno = EMSGSIZE;
        DMS_REPORT_AS(func, "sendto error");
        return -1;
    }
    // The bus counts only the message in nlmsg_len, not the header.
    struct nlmsghdr nlh = {};
    nlh.nlmsg_len = len;
    nlh.nlmsg_pid = src_id;
    memcpy(header_room(msg), &nlh, sizeof nlh);

    const ssize_t sent = deliver(fd, header_room(msg), static_cast<size_t>(dgram_len), dst_pid, dst_groups);
    if (sent < 0) {
        DMS_REPORT_AS(func, "sendto error");
        return -1;
    }
    if (static_cast<uint64_t>(sent) < dgram_len) {
        DMS_PRINT_AS(func, "sendto return %d, buflen:%u \n", static_cast<int>(sent), static_cast<unsigned>(dgram_len));
        DMS_REPORT_AS(func, "sendto unfinished");
        return -1;
    }
    return 0;
}

// A stranger may send as fast as it likes: one receive drops at most this
// many of its datagrams, then gives the caller its turn (an empty queue, as
// far as it is told; the socket stays readable).
constexpr int kForeignDropsPerReceive = 64;

namespace {

// The buffer (header room first) of the calling thread's TidyReceive.
BUSLINE_THREAD_LOCAL void *t_tidy_room = nullptr;

// Bytes of a tidy buffer that may differ from zero: the datagram its header
// describes, at most cap.
size_t tidy_used_bytes(const void *room, size_t cap)
{
    struct nlmsghdr nlh;
    memcpy(&nlh, room, sizeof nlh);
    const uint64_t len = nl_datagram_len(nlh.nlmsg_len);
    return len < cap ? static_cast<size_t>(len) : cap;
}

size_t written_bytes(ssize_t received, size_t cap)
{
    if (received < 0)
        return 0;
    return static_cast<size_t>(received) < cap ? static_cast<size_t>(received) : cap;
}

} // namespace

TidyReceive::TidyReceive(void *buf) : was_(t_tidy_room)
{
    t_tidy_room = header_room(buf);
}

TidyReceive::~TidyReceive()
{
    t_tidy_room = was_;
}

int framed_receive(const char *func, dgram_collect_fn collect, int fd, void *buf, uint32_t maxlen, uint32_t *len_out,
                   uint32_t *from_out)
{
    if (buf == nullptr || fd < 0 || len_out == nullptr || from_out == nullptr) {
        errno = EINVAL;
        DMS_REPORT_AS(func, "sock_receive_netlink(): invalid parameter");
        return -1;
    }
    const size_t cap = static_cast<size_t>(maxlen) + DMS_NL_HDR_LEN;
    // Every receive starts from a buffer of zeros. A tidy buffer holds
    // nothing but zeros past the datagram its header describes, so clearing
    // that datagram clears it all, for the cost of a small message rather
    // than of 8 KiB.
    const bool tidy = header_room(buf) == t_tidy_room;
    size_t used = tidy ? tidy_used_bytes(header_room(buf), cap) : cap;
    uint32_t from = 0;
    uint32_t addr_len = 0;
    dms_sender sender = {};
    ssize_t received = -1;
    for (int dropped = 0;; dropped++) {
        memset(header_room(buf), 0, used);
        received = collect(fd, header_room(buf), cap, &from, &addr_len, &sender);
        used = tidy ? written_bytes(received, cap) : cap;
        if (received < 0 || !sender.known || sender_owns_bus(sender))
            break;
        DMS_PRINT_AS(func, "dropped a datagram from port %u: pid %d, uid %u is not of this bus\n",
                     static_cast<unsigned>(from), static_cast<int>(sender.pid), static_cast<unsigned>(sender.uid));
        if (dropped + 1 == kForeignDropsPerReceive) {
            memset(header_room(buf), 0, used);
            errno = EAGAIN;
            return -1;
        }
    }
    if (received < 0 || addr_len != kNlAddrLen) {
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return -1; // nothing queued on a non-blocking socket
        DMS_REPORT_AS(func, "recv");
        if (tidy)
            memset(header_room(buf), 0, used); // the header may not describe it
        return -1;
    }
    struct nlmsghdr nlh;
    memcpy(&nlh, header_room(buf), sizeof nlh);
    *len_out = nlh.nlmsg_len;
    if (static_cast<uint64_t>(received) != nl_datagram_len(nlh.nlmsg_len)) {
        errno = EBADMSG; // the receive itself succeeded; errno still says whatever came before
        DMS_REPORT_AS(func, "recv_len != NLMSG_SPACE(*recv_buflen)");
        if (tidy)
            memset(header_room(buf), 0, used); // its header does not describe it
        return -1;
    }
    *from_out = from;
    sender.port = from;
    remember_received_sender(sender);
    return 0;
}

} // namespace busline
