// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Socket constructors: IPv4 datagram and stream sockets, link-layer packet
// sockets bound to an interface.
#include "corekit/sock/sock.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Opens sockets and hands them back as plain descriptors that the caller must close. The two IPv4
// constructors differ only in socket type and share one helper, which binds when a port is given.
// The packet constructor opens its socket first, then binds it through the same function callers
// can use on an existing packet socket.
int create_inet(int type, uint32_t addr, uint16_t port)
{
    int fd = socket(AF_INET, type, 0);
    if (fd < 0) {
        perror("socket()");
        return -1;
    }
    if (port == 0)
        return fd;

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(addr);
    local.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) < 0) {
        // Reported before close, which may change errno.
        perror("bind()");
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

extern "C" int sock_create_udp(uint32_t addr, uint16_t port)
{
    return create_inet(SOCK_DGRAM, addr, port);
}

extern "C" int sock_create_tcp(uint32_t addr, uint16_t port)
{
    return create_inet(SOCK_STREAM, addr, port);
}

extern "C" int sock_bind_to_device(int fd, uint16_t protocol, const char *ifname)
{
    if (ifname == nullptr || fd < 0)
        return -1;

    // The zero-filled request keeps the name terminated; the kernel uses no
    // more than IFNAMSIZ - 1 characters of it either way.
    ifreq request{};
    memcpy(request.ifr_name, ifname, strnlen(ifname, sizeof request.ifr_name - 1));
    // The link-layer address below takes an interface index, not a name, so the kernel translates
    // it first.
    if (ioctl(fd, SIOCGIFINDEX, &request) < 0)
        return -1;

    sockaddr_ll link{};
    link.sll_family = AF_PACKET;
    link.sll_protocol = htons(protocol);
    link.sll_ifindex = request.ifr_ifindex;
    if (bind(fd, reinterpret_cast<sockaddr *>(&link), sizeof link) < 0)
        return -1;
    return 0;
}

extern "C" int sock_create_raw(uint16_t protocol, const char *ifname)
{
    int fd = socket(AF_PACKET, SOCK_RAW, htons(protocol));
    if (fd < 0)
        return -1;
    // A null ifname is rejected only here, with the socket already open, so this close covers that
    // case too.
    if (sock_bind_to_device(fd, protocol, ifname) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}
