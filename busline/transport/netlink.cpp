// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Transport over netlink sockets of the bus protocol, served by the kernel
// bus router.
#include <fcntl.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include "busline/transport/tap_internal.h"
#include "busline/transport/transport_internal.h"

namespace {

// Moves bus datagrams over netlink sockets. To send or receive, the public calls pass framed_send
// or framed_receive a callback, netlink_deliver or netlink_collect, which handles the netlink
// address and the tap or the sender's credentials. No state is kept here: address, groups, timeout
// and blocking mode live in the kernel's socket behind the descriptor.
ssize_t netlink_deliver(int fd, const void *dgram, size_t len, uint32_t dst_pid, uint32_t dst_groups)
{
    struct sockaddr_nl to = {};
    to.nl_family = AF_NETLINK;
    to.nl_pid = dst_pid;
    to.nl_groups = dst_groups;
    const busline::TapTicket ticket = busline::netlink_tap_copy(fd, dgram, len, dst_pid, dst_groups);
    const ssize_t sent = sendto(fd, dgram, len, 0, reinterpret_cast<const struct sockaddr *>(&to), sizeof to);
    // Nothing may run between sendto and this call, because errno is read here as the send's
    // error; it means something only when sent is negative.
    if (ticket.taken)
        busline::netlink_tap_outcome(fd, ticket, dst_pid, dst_groups, sent, errno);
    return sent;
}

ssize_t netlink_collect(int fd, void *dgram, size_t cap, uint32_t *from, uint32_t *addr_len, dms_sender *sender)
{
    struct sockaddr_nl src = {};
    socklen_t src_len = sizeof src;
    // The two outputs below are filled even when n is negative, so a caller must check n before
    // using them.
    const ssize_t n = busline::receive_with_credentials(fd, dgram, cap, &src, &src_len, sender);
    *from = src.nl_pid;
    *addr_len = src_len;
    return n;
}

} // namespace

extern "C" int network_init(void)
{
    const int fd = socket(AF_NETLINK, SOCK_DGRAM, NETLINK_DMS);
    if (fd < 0) {
        DMS_REPORT("socket");
        return -1;
    }
    // Without the senders' credentials the endpoint could not tell the
    // owner's datagrams from another user's.
    if (busline::ask_for_credentials(fd) < 0) {
        DMS_REPORT("setsockopt SO_PASSCRED");
        // Closed only after the report, since close may overwrite the errno being reported.
        close(fd);
        return -1;
    }
    busline::netlink_tap_map_switch();
    return fd;
}

extern "C" int network_set_nonblocking(int fd)
{
    // F_SETFL replaces the status flags as a whole, so the current ones are read first and kept.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        DMS_REPORT("fcntl F_GETFL");
        return -1;
    }
    if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        DMS_REPORT("fcntl F_SETFL O_NONBLOCK");
        return -1;
    }
    return 0;
}

extern "C" int network_set_rcvbuf(int fd, int bytes)
{
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) < 0) {
        DMS_REPORT("setsockopt SO_RCVBUF");
        return -1;
    }
    return 0;
}

extern "C" int network_set_sndtimeo(int fd, uint32_t ms)
{
    struct timeval tv = {};
    // 1500 ms becomes 1 s and 500000 us, as tv_usec must stay below one million. With 0 ms the
    // socket has no timeout, and a blocking send may wait indefinitely.
    tv.tv_sec = static_cast<time_t>(ms / 1000u);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000u) * 1000u);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) < 0) {
        DMS_REPORT("setsockopt SO_SNDTIMEO");
        return -1;
    }
    return 0;
}

extern "C" int network_bind(int fd, uint32_t pid, uint32_t groups)
{
    struct sockaddr_nl self = {};
    self.nl_family = AF_NETLINK;
    // Port 0 lets the kernel choose a free one.
    self.nl_pid = pid;
    self.nl_groups = groups;
    if (bind(fd, reinterpret_cast<const struct sockaddr *>(&self), sizeof self) < 0) {
        DMS_REPORT("bind");
        return -1;
    }
    return 0;
}

extern "C" int network_send(int fd, void *msg, uint32_t len, uint32_t dst_pid, uint32_t dst_groups, uint32_t src_id)
{
    return busline::framed_send(__func__, netlink_deliver, fd, msg, len, dst_pid, dst_groups, src_id);
}

extern "C" int network_receive(int fd, void *buf, uint32_t maxlen, uint32_t *len_out, uint32_t *from_out)
{
    return busline::framed_receive(__func__, netlink_collect, fd, buf, maxlen, len_out, from_out);
}

extern "C" int network_release(int fd)
{
    return close(fd);
}
