// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The kernel router's tap. The netlink core queues a unicast between two
// user sockets without the router ever seeing it, so the sender itself
// multicasts a copy to the monitor group, from the same socket: the copy's
// source port is the datagram's, as the kernel vouches, and only a process
// with CAP_NET_ADMIN may join that group. Whether to copy at all is one
// load of the switch word, which the switch device keeps at the number of
// monitors running.
#include <fcntl.h>
#include <linux/netlink.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "busline/transport/tap_internal.h"
#include "busline/transport/transport_internal.h"
#include "internal/scoped_lock.h"

namespace busline {

namespace {

constexpr uint32_t kSwitchOff = 0;
constexpr size_t kSwitchMapLen = 4096;

pthread_mutex_t g_switch_lock = PTHREAD_MUTEX_INITIALIZER;
bool g_switch_mapped = false;

void send_record(int fd, const dms_tap_hdr &hdr, const void *dgram, size_t len)
{
    struct sockaddr_nl to = {};
    to.nl_family = AF_NETLINK;
    to.nl_groups = 1u << (DMS_MONITOR_GROUP - 1);
    struct iovec iov[2] = {{const_cast<dms_tap_hdr *>(&hdr), sizeof hdr}, {const_cast<void *>(dgram), len}};
    struct msghdr msg = {};
    msg.msg_name = &to;
    msg.msg_namelen = sizeof to;
    msg.msg_iov = iov;
    msg.msg_iovlen = len ? 2 : 1;
    // A multicast never waits for a full member; a monitor that cannot take
    // the copy loses it and the kernel counts it at its socket.
    sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
}

} // namespace

const volatile uint32_t *g_monitor_switch = &kSwitchOff;

void netlink_tap_map_switch()
{
    corekit::MutexLock guard(&g_switch_lock);
    if (g_switch_mapped)
        return;
    const int saved_errno = errno;
    const int fd = open(DMS_MONITOR_DEVICE, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        void *page = mmap(nullptr, kSwitchMapLen, PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        if (page != MAP_FAILED) {
            // Relaxed: the word behind the pointer is the kernel's, in place
            // once mmap returns, and nothing else is published with it (a
            // release store would call a barrier helper on ARMv5).
            __atomic_store_n(&g_monitor_switch, static_cast<const volatile uint32_t *>(page), __ATOMIC_RELAXED);
            g_switch_mapped = true;
        }
    }
    errno = saved_errno;
}

TapTicket netlink_tap_copy_slow(int fd, const void *dgram, size_t len, uint32_t dst_pid, uint32_t dst_groups)
{
    const int saved_errno = errno;
    const dms_tap_hdr hdr = tap_header(0, dst_pid, dst_groups, static_cast<uint32_t>(len), 0);
    send_record(fd, hdr, dgram, len);
    errno = saved_errno;
    return TapTicket{true, hdr.seq};
}

void netlink_tap_outcome(int fd, TapTicket ticket, uint32_t dst_pid, uint32_t dst_groups, ssize_t sent, int err)
{
    if (!ticket.taken)
        return;
    dms_tap_hdr hdr = tap_header(0, dst_pid, dst_groups, 0, ticket.seq);
    hdr.result = sent < 0 ? err : 0;
    send_record(fd, hdr, nullptr, 0);
    errno = err;
}

} // namespace busline
