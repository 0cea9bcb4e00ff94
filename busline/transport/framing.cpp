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

int framed_receive(const char *func, dgram_collect_fn collect, int fd, void *buf, uint32_t maxlen, uint32_t *len_out,
                   uint32_t *from_out)
{
    if (buf == nullptr || fd < 0 || len_out == nullptr || from_out == nullptr) {
        errno = EINVAL;
        DMS_REPORT_AS(func, "sock_receive_netlink(): invalid parameter");
        return -1;
    }
    const size_t cap = static_cast<size_t>(maxlen) + DMS_NL_HDR_LEN;
    memset(header_room(buf), 0, cap);

    uint32_t from = 0;
    uint32_t addr_len = 0;
    const ssize_t received = collect(fd, header_room(buf), cap, &from, &addr_len);
    if (received < 0 || addr_len != kNlAddrLen) {
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return -1; // nothing queued on a non-blocking socket
        DMS_REPORT_AS(func, "recv");
        return -1;
    }
    struct nlmsghdr nlh;
    memcpy(&nlh, header_room(buf), sizeof nlh);
    *len_out = nlh.nlmsg_len;
    if (static_cast<uint64_t>(received) != nl_datagram_len(nlh.nlmsg_len)) {
        errno = EBADMSG; // the receive itself succeeded; errno still says whatever came before
        DMS_REPORT_AS(func, "recv_len != NLMSG_SPACE(*recv_buflen)");
        return -1;
    }
    *from_out = from;
    return 0;
}

} // namespace busline
