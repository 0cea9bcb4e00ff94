/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* The names of the error numbers services answer with: the C library has
 * their texts (strerror) but, portably, not their names. The numbers are
 * the platform's own, as the service's are. */
#include <errno.h>
#include <stddef.h>

#include "services.h"

/* The motor driver's "not an ioctl of mine", which no C library names. */
#define BUSCLI_ENOIOCTLCMD 515

#define ERRNO_NAME(e) \
    { \
        e, #e \
    }

static const struct {
    int number;
    const char *name;
} g_names[] = {
    ERRNO_NAME(EPERM),
    ERRNO_NAME(ENOENT),
    ERRNO_NAME(ESRCH),
    ERRNO_NAME(EINTR),
    ERRNO_NAME(EIO),
    ERRNO_NAME(ENXIO),
    ERRNO_NAME(E2BIG),
    ERRNO_NAME(EBADF),
    ERRNO_NAME(ECHILD),
    ERRNO_NAME(EAGAIN),
    ERRNO_NAME(ENOMEM),
    ERRNO_NAME(EACCES),
    ERRNO_NAME(EFAULT),
    ERRNO_NAME(EBUSY),
    ERRNO_NAME(EEXIST),
    ERRNO_NAME(ENODEV),
    ERRNO_NAME(ENOTDIR),
    ERRNO_NAME(EISDIR),
    ERRNO_NAME(EINVAL),
    ERRNO_NAME(ENFILE),
    ERRNO_NAME(EMFILE),
    ERRNO_NAME(ENOTTY),
    ERRNO_NAME(EFBIG),
    ERRNO_NAME(ENOSPC),
    ERRNO_NAME(ESPIPE),
    ERRNO_NAME(EROFS),
    ERRNO_NAME(EPIPE),
    ERRNO_NAME(EDOM),
    ERRNO_NAME(ERANGE),
    ERRNO_NAME(EDEADLK),
    ERRNO_NAME(ENAMETOOLONG),
    ERRNO_NAME(ENOSYS),
    ERRNO_NAME(ENOTEMPTY),
    ERRNO_NAME(ELOOP),
    ERRNO_NAME(ENOMSG),
    ERRNO_NAME(ENODATA),
    ERRNO_NAME(ETIME),
    ERRNO_NAME(EPROTO),
    ERRNO_NAME(EOVERFLOW),
    ERRNO_NAME(EBADMSG),
    ERRNO_NAME(EMSGSIZE),
    ERRNO_NAME(EOPNOTSUPP),
    ERRNO_NAME(EADDRINUSE),
    ERRNO_NAME(EADDRNOTAVAIL),
    ERRNO_NAME(ENETDOWN),
    ERRNO_NAME(ENETUNREACH),
    ERRNO_NAME(ECONNRESET),
    ERRNO_NAME(ENOBUFS),
    ERRNO_NAME(ENOTCONN),
    ERRNO_NAME(ETIMEDOUT),
    ERRNO_NAME(ECONNREFUSED),
    ERRNO_NAME(EHOSTUNREACH),
    ERRNO_NAME(EALREADY),
    ERRNO_NAME(EINPROGRESS),
    ERRNO_NAME(ECANCELED),
    ERRNO_NAME(EPROTONOSUPPORT),
    {BUSCLI_ENOIOCTLCMD, "ENOIOCTLCMD"},
};

const char *errno_name(int number)
{
    size_t i;

    for (i = 0; i < sizeof g_names / sizeof g_names[0]; i++) {
        if (g_names[i].number == number)
            return g_names[i].name;
    }
    return NULL;
}
