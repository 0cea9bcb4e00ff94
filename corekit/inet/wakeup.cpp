// The wake-up socket: adding a timer sends a datagram to it so that a loop
// waiting in select notices a timer shorter than its current wait.
#include "corekit/inet/inet_internal.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace corekit::inet_detail {

namespace {

constexpr char kWakeupByte = 0x20;
constexpr size_t kReceiveBufferSize = 32;

sockaddr_un address_of(const char *path)
{
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path, strnlen(path, sizeof addr.sun_path));
    return addr;
}

bool set_nonblocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return false;
    return fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

} // namespace

int wakeup_open(const char *path)
{
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    // The loop watches it with select, so it must fit in an fd_set.
    if (fd >= FD_SETSIZE)
        close(fd);
    if (fd < 0 || fd >= FD_SETSIZE) {
        printf("create sock failed!\n");
        return -1;
    }
    if (!set_nonblocking(fd)) {
        printf("udp set nonblock socket failed!\n");
        close(fd);
        return -1;
    }
    const sockaddr_un addr = address_of(path);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        printf("udp set bind socket failed!\n");
        close(fd);
        return -1;
    }
    return fd;
}

void wakeup_send(const inet_handler *handler)
{
    if (handler->timer_triger_fd < 0)
        return;
    const sockaddr_un addr = address_of(handler->triger_path);
    // Non-blocking: when the queue is full the loop is woken anyway.
    (void)sendto(handler->timer_triger_fd, &kWakeupByte, 1, 0,
                 reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
}

void wakeup_consume(int fd)
{
    char buffer[kReceiveBufferSize];
    (void)recv(fd, buffer, sizeof buffer, 0);
}

} // namespace corekit::inet_detail
