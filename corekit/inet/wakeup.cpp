// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The wake-up socket: adding a timer sends a datagram to it so that a loop
// waiting in select notices a timer shorter than its current wait.
#include "corekit/inet/inet_internal.h"

#include "corekit/sock/sock.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

// True when a socket bound at addr answers: a connect to a socket file that
// nobody is bound to any more is refused.
bool socket_is_live(const sockaddr_un &addr)
{
    const int probe = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (probe < 0)
        return true;
    const int r = connect(probe, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    const bool refused = r != 0 && errno == ECONNREFUSED;
    close(probe);
    return !refused;
}

// The path holds the process id and the record's address, so a restarted
// service may meet the file a crashed one left behind. Such a file is
// removed when it is a socket of this user that nobody is bound to; any
// other file stays, and the bind then fails on it. In a sticky /tmp only
// this user can replace a file of this user, so what is removed is what was
// checked.
void remove_stale_socket(const char *path, const sockaddr_un &addr)
{
    struct stat st;
    if (lstat(path, &st) != 0)
        return;
    if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid())
        return;
    if (socket_is_live(addr))
        return;
    (void)unlink(path);
}

// The files this process bound, removed when it exits normally. A file is
// removed only by the process that bound it (a forked child that exits
// leaves its parent's) and only while it is still the one bound (same
// device and inode), so a file that replaced it stays.
struct BoundFile {
    BoundFile *next;
    pid_t owner;
    dev_t device;
    ino_t inode;
    char path[sizeof(sockaddr_un::sun_path)];
};

BoundFile *g_bound_files = nullptr;
pthread_mutex_t g_bound_files_lock = PTHREAD_MUTEX_INITIALIZER;

void remember_bound_file(const sockaddr_un &addr)
{
    struct stat st;
    if (lstat(addr.sun_path, &st) != 0)
        return;
    auto *file = static_cast<BoundFile *>(calloc(1, sizeof(BoundFile)));
    if (!file)
        return;
    file->owner = getpid();
    file->device = st.st_dev;
    file->inode = st.st_ino;
    memcpy(file->path, addr.sun_path, sizeof file->path);
    MutexLock lock(&g_bound_files_lock);
    file->next = g_bound_files;
    g_bound_files = file;
}

__attribute__((destructor)) void remove_bound_files()
{
    MutexLock lock(&g_bound_files_lock);
    const pid_t self = getpid();
    for (const BoundFile *file = g_bound_files; file; file = file->next) {
        struct stat st;
        if (file->owner == self && lstat(file->path, &st) == 0 && st.st_dev == file->device && st.st_ino == file->inode)
            (void)unlink(file->path);
    }
}

// A sender connected to each wake-up socket, by the wake-up socket's
// descriptor: a send on it costs no look-up of the path in the kernel, as a
// sendto does on every timer add. Held as descriptor + 1, so the zero fill
// means none (sendto then).
int g_connected_sender[FD_SETSIZE];

void connect_sender(int wakeup_fd, const sockaddr_un &addr)
{
    int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sender >= 0 && connect(sender, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        close(sender);
        sender = -1;
    }
    // A handler taken apart by hand may have left its sender here.
    const int old = __atomic_exchange_n(&g_connected_sender[wakeup_fd], sender + 1, __ATOMIC_ACQ_REL) - 1;
    if (old >= 0)
        close(old);
}

int connected_sender(int wakeup_fd)
{
    return __atomic_load_n(&g_connected_sender[wakeup_fd], __ATOMIC_ACQUIRE) - 1;
}

} // namespace

int wakeup_open(const char *path)
{
    const int fd = watchable_descriptor(socket(AF_UNIX, SOCK_DGRAM, 0));
    // The loop watches it with select, so it must fit in an fd_set.
    if (fd >= FD_SETSIZE)
        close(fd);
    if (fd < 0 || fd >= FD_SETSIZE) {
        printf("create sock failed!\n");
        return -1;
    }
    if (sock_non_block(fd) != 0) {
        printf("udp set nonblock socket failed!\n");
        close(fd);
        return -1;
    }
    const sockaddr_un addr = address_of(path);
    remove_stale_socket(path, addr);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        printf("udp set bind socket failed!\n");
        close(fd);
        return -1;
    }
    remember_bound_file(addr);
    connect_sender(fd, addr);
    return fd;
}

void wakeup_send(const inet_handler *handler)
{
    const int fd = handler->timer_triger_fd;
    if (fd < 0)
        return;
    // Non-blocking: when the queue is full the loop is woken anyway.
    const int sender = fd < FD_SETSIZE ? connected_sender(fd) : -1;
    if (sender >= 0) {
        (void)send(sender, &kWakeupByte, 1, 0);
        return;
    }
    const sockaddr_un addr = address_of(handler->triger_path);
    (void)sendto(fd, &kWakeupByte, 1, 0, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
}

void wakeup_consume(int fd)
{
    char buffer[kReceiveBufferSize];
    (void)recv(fd, buffer, sizeof buffer, 0);
}

} // namespace corekit::inet_detail
