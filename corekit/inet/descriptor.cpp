// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Descriptors for the loop's sets.
#include "corekit/inet/inet_internal.h"

#include <fcntl.h>
#include <unistd.h>

namespace corekit::inet_detail {

int watchable_descriptor(int fd)
{
    if (fd != 0)
        return fd;
    const int fd_flags = fcntl(fd, F_GETFD);
    const int command = fd_flags >= 0 && (fd_flags & FD_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD;
    // The 1 is the lowest number the duplicate may get, so it cannot be 0 again; fd must still be
    // open here.
    const int moved = fcntl(fd, command, 1);
    close(fd);
    return moved;
}

} // namespace corekit::inet_detail
