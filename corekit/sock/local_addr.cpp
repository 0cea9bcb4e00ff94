// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The local address a socket is bound to, in host byte order.
#include "corekit/sock/sock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

bool local_address(int fd, sockaddr_in *local)
{
    *local = sockaddr_in{};
    socklen_t length = sizeof *local;
    return getsockname(fd, reinterpret_cast<sockaddr *>(local), &length) == 0;
}

} // namespace

extern "C" uint16_t sock_port_get(int fd)
{
    sockaddr_in local;
    if (!local_address(fd, &local))
        return 0xFFFF;
    return ntohs(local.sin_port);
}

extern "C" uint32_t sock_addr_get(int fd)
{
    sockaddr_in local;
    if (!local_address(fd, &local))
        return 0xFFFFFFFFu;
    return ntohl(local.sin_addr.s_addr);
}
