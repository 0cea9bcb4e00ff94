// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Socket modes and options: blocking, broadcast, multicast.
#include "corekit/sock/sock.h"

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

// Changes settings on a descriptor the caller already holds and passes the system call's result
// straight back, so after -1 the reason is in errno. Blocking mode goes through ioctl, the rest
// through setsockopt. Joining and leaving a multicast group share one helper and differ only in
// the option.
int set_blocking_flag(int fd, int non_blocking)
{
    return ioctl(fd, FIONBIO, &non_blocking);
}

int set_membership(int fd, int option, uint32_t if_addr, uint32_t group)
{
    ip_mreq request{};
    request.imr_multiaddr.s_addr = group;
    // An if_addr of 0 (INADDR_ANY) leaves the choice of interface to the kernel.
    request.imr_interface.s_addr = if_addr;
    return setsockopt(fd, IPPROTO_IP, option, &request, sizeof request);
}

} // namespace

extern "C" int sock_non_block(int fd)
{
    return set_blocking_flag(fd, 1);
}

extern "C" int sock_block(int fd)
{
    return set_blocking_flag(fd, 0);
}

extern "C" int sock_broad_cast(int fd)
{
    int on = 1;
    return setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
}

extern "C" int sock_mcast_group(int fd, uint32_t if_addr, uint32_t group)
{
    return set_membership(fd, IP_ADD_MEMBERSHIP, if_addr, group);
}

extern "C" int sock_mcast_leave_group(int fd, uint32_t if_addr, uint32_t group)
{
    return set_membership(fd, IP_DROP_MEMBERSHIP, if_addr, group);
}

extern "C" int sock_mcast_if(int fd, uint32_t if_addr)
{
    in_addr interface_addr{};
    interface_addr.s_addr = if_addr;
    return setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interface_addr, sizeof interface_addr);
}

extern "C" int sock_mcast_ttl(int fd, int ttl)
{
    // The mask wraps instead of clamping: 256 becomes 0, which keeps multicast datagrams on this
    // host, and -1 becomes 255.
    unsigned char low_byte = static_cast<unsigned char>(ttl & 0xFF);
    return setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &low_byte, sizeof low_byte);
}
