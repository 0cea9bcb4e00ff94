// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The host router's tap. Each monitor listens on an abstract
// sequenced-packet socket named after its uid and pid (DMS_HOST_TAP_NAME
// in busline.h). A sender looks for monitors at most every 200 ms,
// connects to each, and keeps only those the kernel vouches (SO_PEERCRED)
// run as its own user: any process may bind any abstract name.
// Copies never wait: one a monitor cannot queue at once is counted in a
// page the sender shares with that monitor (a sealed memfd handed over with
// the first record), so the monitor reads the count even when no later
// record gets through; without the page the count travels in the records.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include "busline/transport/tap_internal.h"
#include "busline/transport/transport_internal.h"
#include "internal/scoped_lock.h"

namespace busline {

namespace {

// A sender looks for new monitors at most this often.
constexpr uint32_t kLookAgainMs = 200;
// Monitors one sender hands copies to; only its own user's count.
constexpr size_t kMaxMonitors = 16;

struct Monitor {
    int fd;
    uint32_t uid;
    uint32_t pid;
    uint32_t dropped;         // copies and outcomes it could not queue
    uint32_t *shared_dropped; // the same in the page shared with the monitor, or null
};

constexpr size_t kCountPageLen = 4096;
// The sender's buffer for one monitor: copies queue there until it reads.
constexpr int kTapSendBufferBytes = 1 << 20;

// A page for the drop count, sealed so that its size stays: the monitor
// maps it. -1 where memfds are not to be had.
int make_count_page(uint32_t **mapped)
{
    const int fd = memfd_create("busline-tap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return -1;
    void *page = MAP_FAILED;
    if (ftruncate(fd, kCountPageLen) == 0 && fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
        page = mmap(nullptr, kCountPageLen, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (page == MAP_FAILED) {
        close(fd);
        return -1;
    }
    *mapped = static_cast<uint32_t *>(page);
    return fd;
}

// The first record on a connection: no copy (seq 0), with the count page.
void send_hello(int fd, int page_fd)
{
    dms_tap_hdr hdr = {};
    hdr.magic = DMS_TAP_MAGIC;
    struct iovec iov = {&hdr, sizeof hdr};
    union {
        struct cmsghdr align;
        char bytes[CMSG_SPACE(sizeof(int))];
    } control = {};
    struct msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.bytes;
    msg.msg_controllen = sizeof control.bytes;
    struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &page_fd, sizeof page_fd);
    sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
}

pthread_mutex_t g_tap_lock = PTHREAD_MUTEX_INITIALIZER;
Monitor g_monitors[kMaxMonitors];
size_t g_monitor_count = 0; // read without the lock on the fast path
// In milliseconds of the monotonic clock, cut to 32 bits: ARMv5 has no
// 64-bit atomics. Compared by the signed difference, so the wrap is harmless.
uint32_t g_next_look_ms = 0;

// 0: never looked yet.
bool time_to_look(uint32_t now)
{
    const uint32_t next = __atomic_load_n(&g_next_look_ms, __ATOMIC_RELAXED);
    return next == 0 || static_cast<int32_t>(now - next) >= 0;
}

// Caller holds g_tap_lock.
bool known(uint32_t uid, uint32_t pid)
{
    for (size_t i = 0; i < g_monitor_count; i++) {
        if (g_monitors[i].uid == uid && g_monitors[i].pid == pid)
            return true;
    }
    return false;
}

// Caller holds g_tap_lock. Connects to the monitor of that name when the
// kernel says its listener runs as this process's user, as the name says.
void connect_monitor(uint32_t uid, uint32_t pid)
{
    if (g_monitor_count == kMaxMonitors || known(uid, pid))
        return;
    if (uid != static_cast<uint32_t>(geteuid()))
        return;
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    const int n = snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1, DMS_HOST_TAP_NAME "%08x/%08x",
                           static_cast<unsigned>(uid), static_cast<unsigned>(pid));
    const auto addr_len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + static_cast<size_t>(n));
    struct ucred peer = {};
    socklen_t peer_len = sizeof peer;
    if (connect(fd, reinterpret_cast<const struct sockaddr *>(&addr), addr_len) < 0 ||
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_len) < 0 || peer.uid != uid) {
        close(fd);
        return;
    }
    const int sndbuf = kTapSendBufferBytes;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    uint32_t *shared = nullptr;
    const int page_fd = make_count_page(&shared);
    if (page_fd >= 0) {
        send_hello(fd, page_fd);
        close(page_fd);
    }
    g_monitors[g_monitor_count] = Monitor{fd, uid, pid, 0, shared};
    __atomic_store_n(&g_monitor_count, g_monitor_count + 1, __ATOMIC_RELAXED);
}

void forget_monitor(size_t i);

// Caller holds g_tap_lock. Drops the connections whose monitor has gone, so
// a new monitor under the same name is taken.
void forget_gone_monitors()
{
    for (size_t i = g_monitor_count; i-- > 0;) {
        struct pollfd p = {g_monitors[i].fd, POLLOUT, 0};
        if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)) != 0)
            forget_monitor(i);
    }
}

// Caller holds g_tap_lock. A name of /proc/net/unix: a monitor's socket
// (DMS_HOST_TAP_NAME, its user, "/", its pid) is connected to.
bool note_monitor(void *, const char *name)
{
    static constexpr char kPrefix[] = DMS_HOST_TAP_NAME;
    constexpr size_t kPrefixLen = sizeof kPrefix - 1;
    if (strncmp(name, kPrefix, kPrefixLen) != 0 || strlen(name) != kPrefixLen + 2 * kHexWidth + 1 ||
        name[kPrefixLen + kHexWidth] != '/')
        return true;
    uint32_t uid;
    uint32_t pid;
    if (get_hex(name + kPrefixLen, &uid) && get_hex(name + kPrefixLen + kHexWidth + 1, &pid))
        connect_monitor(uid, pid);
    return true;
}

// Caller holds g_tap_lock. Every listening monitor socket of the namespace.
void look_for_monitors()
{
    forget_gone_monitors();
    for_each_listed_abstract_name(note_monitor, nullptr);
}

// Caller holds g_tap_lock.
void forget_monitor(size_t i)
{
    close(g_monitors[i].fd);
    if (g_monitors[i].shared_dropped != nullptr)
        munmap(g_monitors[i].shared_dropped, kCountPageLen);
    g_monitors[i] = g_monitors[g_monitor_count - 1];
    __atomic_store_n(&g_monitor_count, g_monitor_count - 1, __ATOMIC_RELAXED);
}

// Caller holds g_tap_lock. Hands one record to every monitor.
bool hand_over(dms_tap_hdr hdr, const void *dgram, size_t len)
{
    for (size_t i = g_monitor_count; i-- > 0;) {
        Monitor &m = g_monitors[i];
        hdr.dropped = m.dropped;
        struct iovec iov[2] = {{&hdr, sizeof hdr}, {const_cast<void *>(dgram), len}};
        struct msghdr msg = {};
        msg.msg_iov = iov;
        msg.msg_iovlen = len ? 2 : 1;
        if (sendmsg(m.fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
            m.dropped++;
            if (m.shared_dropped != nullptr)
                __atomic_store_n(m.shared_dropped, m.dropped, __ATOMIC_RELAXED);
        } else {
            forget_monitor(i); // the monitor has gone
        }
    }
    return g_monitor_count > 0;
}

} // namespace

TapTicket host_tap_copy(const void *dgram, size_t len, uint32_t src_port, uint32_t dst_port, uint32_t dst_groups)
{
    if (__atomic_load_n(&g_monitor_count, __ATOMIC_RELAXED) == 0 && !time_to_look(monotonic_ms()))
        return TapTicket{false, 0};
    const int saved_errno = errno;
    corekit::MutexLock guard(&g_tap_lock);
    const uint32_t now = monotonic_ms();
    if (time_to_look(now)) {
        look_for_monitors();
        const uint32_t next = now + kLookAgainMs;
        __atomic_store_n(&g_next_look_ms, next != 0 ? next : 1, __ATOMIC_RELAXED);
    }
    TapTicket ticket{false, 0};
    if (g_monitor_count > 0) {
        const dms_tap_hdr hdr = tap_header(src_port, dst_port, dst_groups, static_cast<uint32_t>(len), 0);
        ticket = TapTicket{hand_over(hdr, dgram, len), hdr.seq};
    }
    errno = saved_errno;
    return ticket;
}

void host_tap_outcome(TapTicket ticket, uint32_t src_port, uint32_t dst_port, uint32_t dst_groups, ssize_t sent,
                      int err)
{
    if (!ticket.taken)
        return;
    corekit::MutexLock guard(&g_tap_lock);
    dms_tap_hdr hdr = tap_header(src_port, dst_port, dst_groups, 0, ticket.seq);
    hdr.result = sent < 0 ? err : 0;
    hand_over(hdr, nullptr, 0);
    errno = err;
}

} // namespace busline
