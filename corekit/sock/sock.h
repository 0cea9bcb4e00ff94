/* corekit socket helpers. */
#ifndef COREKIT_SOCK_H
#define COREKIT_SOCK_H

#include <sys/select.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* Adds fd to set and returns the larger of fd and maxfd. A descriptor of 0
 * or below, or one that does not fit in an fd_set (FD_SETSIZE or more), is
 * left out and maxfd is returned unchanged. */
int sock_fd_add(int fd, int maxfd, fd_set *set);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* COREKIT_SOCK_H */
