// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The host router's tap: a copy of every datagram a process of this user
// sends on the bus, for `buscli monitor`. The monitor listens on an
// abstract sequenced-packet socket named after its user (DMS_HOST_TAP_NAME
// in busline.h); a sender connects to it lazily and hands it a copy only
// when the kernel vouches (SO_PEERCRED) that the listener runs as the same
// user, since any process may bind any abstract name. Copies never wait:
// a monitor that falls behind loses copies, the bus loses nothing.
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include "busline/transport/transport_internal.h"
#include "corekit/clock/clock.h"
#include "internal/scoped_lock.h"

namespace busline {

namespace {

// A sender without a monitor looks for one at most this often.
constexpr uint64_t kLookAgainUs = 200000;

pthread_mutex_t g_tap_lock = PTHREAD_MUTEX_INITIALIZER;
int g_tap_fd = -1;
uint64_t g_next_look_us = 0;

socklen_t tap_address(struct sockaddr_un *addr)
{
    *addr = {};
    addr->sun_family = AF_UNIX;
    const int n = snprintf(addr->sun_path + 1, sizeof addr->sun_path - 1, DMS_HOST_TAP_NAME "%08x",
                           static_cast<unsigned>(geteuid()));
    return static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + static_cast<size_t>(n));
}

// Caller holds g_tap_lock.
bool connect_tap()
{
    const uint64_t now = ostk_get_us();
    if (now < g_next_look_us)
        return false;
    g_next_look_us = now + kLookAgainUs;
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    struct sockaddr_un addr;
    const socklen_t addr_len = tap_address(&addr);
    struct ucred peer = {};
    socklen_t peer_len = sizeof peer;
    if (connect(fd, reinterpret_cast<const struct sockaddr *>(&addr), addr_len) < 0 ||
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_len) < 0 || peer.uid != geteuid()) {
        close(fd);
        return false;
    }
    g_tap_fd = fd;
    return true;
}

} // namespace

void host_tap_copy(const void *dgram, size_t len, uint32_t src_port, uint32_t dst_port, uint32_t dst_groups)
{
    const int saved_errno = errno; // the caller reports its own send
    corekit::MutexLock guard(&g_tap_lock);
    if (g_tap_fd >= 0 || connect_tap()) {
        dms_tap_hdr hdr = {src_port, dst_port, dst_groups, static_cast<uint32_t>(len)};
        struct iovec iov[2] = {{&hdr, sizeof hdr}, {const_cast<void *>(dgram), len}};
        struct msghdr msg = {};
        msg.msg_iov = iov;
        msg.msg_iovlen = 2;
        if (sendmsg(g_tap_fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            close(g_tap_fd); // the monitor has gone
            g_tap_fd = -1;
        }
    }
    errno = saved_errno;
}

} // namespace busline
