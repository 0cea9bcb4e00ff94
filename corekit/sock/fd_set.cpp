// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Descriptor-set building shared by the event loop and pre_select hooks.
#include "corekit/sock/sock.h"

extern "C" int sock_fd_add(int fd, int maxfd, fd_set *set)
{
    // Descriptor 0 is never watched; one past the set would be written
    // outside it.
    if (fd <= 0 || fd >= FD_SETSIZE)
        return maxfd;
    FD_SET(fd, set);
    return fd > maxfd ? fd : maxfd;
}
