// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Host router: the bus without a kernel router, for development machines and
// test rigs where netlink protocol 30 has no server.
//
// Every bus port is an abstract Unix datagram socket named after the port,
// so the kernel keeps the names: nothing needs root or a daemon, nothing is
// left behind when a process dies, and each network namespace has a bus of
// its own. A socket bound with a group mask also owns a small "marker"
// socket whose name carries port and mask; a multicast lists the markers of
// the namespace in /proc/net/unix and sends to each member but the sender.
// Datagrams are the netlink ones byte for byte (header, message, alignment).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "busline/transport/tap_internal.h"
#include "busline/transport/transport_internal.h"
#include "corekit/clock/clock.h"
#include "internal/scoped_lock.h"

namespace busline {

namespace {

// Abstract names (leading NUL), fixed width so that they compare exactly.
constexpr char kPortPrefix[] = "busline/p/";   // + 8 hex digits of the port
constexpr char kMarkerPrefix[] = "busline/g/"; // + port "/" mask, 8 hex digits each

// Ports handed out to sockets that send before binding, far from the
// small ids applications pick for their endpoints.
constexpr uint32_t kAutoPortFirst = 0xC0000000u;
constexpr uint32_t kAutoPortCount = 0x3FFFF000u;
constexpr int kAutoBindAttempts = 64;

// Lets the kernel queue more in-flight datagrams per sender (clamped to the
// system's maximum); Unix datagrams are charged to the sender until read.
constexpr int kSendBufferBytes = 1 << 20;

constexpr socklen_t kPortAddressLen = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 +
                                                             sizeof kPortPrefix - 1 + kHexWidth);

socklen_t port_address(uint32_t port, struct sockaddr_un *addr)
{
    *addr = {};
    addr->sun_family = AF_UNIX;
    char *name = addr->sun_path + 1;
    memcpy(name, kPortPrefix, sizeof kPortPrefix - 1);
    put_hex(name + sizeof kPortPrefix - 1, port);
    return kPortAddressLen;
}

socklen_t marker_address(uint32_t port, uint32_t mask, struct sockaddr_un *addr)
{
    *addr = {};
    addr->sun_family = AF_UNIX;
    char *name = addr->sun_path + 1;
    memcpy(name, kMarkerPrefix, sizeof kMarkerPrefix - 1);
    name += sizeof kMarkerPrefix - 1;
    put_hex(name, port);
    name[kHexWidth] = '/';
    put_hex(name + kHexWidth + 1, mask);
    return static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + sizeof kMarkerPrefix - 1 +
                                  2 * kHexWidth + 1);
}

bool port_of_address(const struct sockaddr_un *addr, socklen_t len, uint32_t *port)
{
    if (len != kPortAddressLen || addr->sun_family != AF_UNIX || addr->sun_path[0] != '\0')
        return false;
    if (memcmp(addr->sun_path + 1, kPortPrefix, sizeof kPortPrefix - 1) != 0)
        return false;
    return get_hex(addr->sun_path + sizeof kPortPrefix, port);
}

// What the router knows per descriptor, indexed by descriptor number.
struct HostSocket {
    bool bound;
    uint32_t port;
    int marker_fd; // -1 when the socket is in no group
};

pthread_mutex_t g_sockets_lock = PTHREAD_MUTEX_INITIALIZER;
HostSocket *g_sockets = nullptr;
size_t g_sockets_size = 0;
uint32_t g_autobind_counter = 0;

// Caller holds g_sockets_lock. Null with errno set for a descriptor that is
// not open (EBADF) or when the table cannot grow (ENOMEM). Only open
// descriptors grow the table, so its size stays below the process's limit.
HostSocket *socket_state(int fd)
{
    if (fd < 0) {
        errno = EBADF;
        return nullptr;
    }
    const size_t index = static_cast<size_t>(fd);
    if (index >= g_sockets_size) {
        if (fcntl(fd, F_GETFD) < 0)
            return nullptr;
        size_t size = g_sockets_size ? g_sockets_size : 64;
        while (size <= index)
            size *= 2;
        HostSocket *grown = static_cast<HostSocket *>(realloc(g_sockets, size * sizeof *grown));
        if (grown == nullptr) {
            errno = ENOMEM;
            return nullptr;
        }
        for (size_t i = g_sockets_size; i < size; i++)
            grown[i] = HostSocket{false, 0, -1};
        g_sockets = grown;
        g_sockets_size = size;
    }
    return &g_sockets[index];
}

// Caller holds g_sockets_lock.
void forget_socket(HostSocket *state)
{
    if (state->marker_fd >= 0)
        close(state->marker_fd);
    *state = HostSocket{false, 0, -1};
}

uint32_t next_auto_port()
{
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint32_t x = static_cast<uint32_t>(getpid()) * 0x9E3779B1u ^ static_cast<uint32_t>(now.tv_nsec) ^
                 (++g_autobind_counter * 0x85EBCA77u);
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    return kAutoPortFirst + x % kAutoPortCount;
}

// Caller holds g_sockets_lock. Learns the port of a socket bound elsewhere
// (a duplicated descriptor, say) or gives an unbound one a fresh port.
int ensure_bound(int fd, HostSocket *state)
{
    if (state->bound)
        return 0;
    struct sockaddr_un self = {};
    socklen_t len = sizeof self;
    if (getsockname(fd, reinterpret_cast<struct sockaddr *>(&self), &len) < 0)
        return -1;
    if (port_of_address(&self, len, &state->port)) {
        state->bound = true;
        return 0;
    }
    for (int attempt = 0; attempt < kAutoBindAttempts; attempt++) {
        const uint32_t port = next_auto_port();
        struct sockaddr_un addr;
        const socklen_t addr_len = port_address(port, &addr);
        if (bind(fd, reinterpret_cast<const struct sockaddr *>(&addr), addr_len) == 0) {
            state->bound = true;
            state->port = port;
            return 0;
        }
        if (errno != EADDRINUSE)
            return -1;
    }
    return -1;
}

// Ports of the group members, each once: a port may own several markers
// (a socket rebound in a forked child while the parent still holds the old
// marker, or a name another process made up), and a member gets one copy.
struct PortSet {
    uint32_t *ports = nullptr;
    size_t count = 0;
    size_t capacity = 0;

    ~PortSet() { free(ports); }
    bool add(uint32_t port)
    {
        if (count == capacity) {
            const size_t grown_capacity = capacity ? capacity * 2 : 32;
            uint32_t *grown = static_cast<uint32_t *>(realloc(ports, grown_capacity * sizeof *grown));
            if (grown == nullptr)
                return false;
            ports = grown;
            capacity = grown_capacity;
        }
        ports[count++] = port;
        return true;
    }
    void make_unique()
    {
        if (count < 2)
            return;
        qsort(ports, count, sizeof *ports, [](const void *a, const void *b) {
            const uint32_t x = *static_cast<const uint32_t *>(a);
            const uint32_t y = *static_cast<const uint32_t *>(b);
            return x < y ? -1 : (x > y ? 1 : 0);
        });
        size_t kept = 0;
        for (size_t i = 0; i < count; i++) {
            if (kept == 0 || ports[kept - 1] != ports[i])
                ports[kept++] = ports[i];
        }
        count = kept;
    }
};

// A marker's abstract name (without its leading NUL): "busline/g/", port,
// "/", mask, nothing more.
bool parse_marker(const char *name, size_t len, uint32_t *port, uint32_t *mask)
{
    constexpr size_t kPrefixLen = sizeof kMarkerPrefix - 1;
    if (len != kPrefixLen + 2 * kHexWidth + 1 || memcmp(name, kMarkerPrefix, kPrefixLen) != 0)
        return false;
    name += kPrefixLen;
    return get_hex(name, port) && name[kHexWidth] == '/' && get_hex(name + kHexWidth + 1, mask);
}

struct MemberSearch {
    uint32_t own_port;
    uint32_t groups;
    PortSet *members;
    bool ok;
};

// Whether name is a marker the search wants: one of a group it asks for,
// not its own; its port then in *port.
bool wanted_marker(const MemberSearch &search, const char *name, size_t len, uint32_t *port)
{
    uint32_t mask;
    return parse_marker(name, len, port, &mask) && (mask & search.groups) != 0 && *port != search.own_port;
}

void note_marker(void *ctx, const char *name, size_t len, uint32_t uid)
{
    auto *search = static_cast<MemberSearch *>(ctx);
    uint32_t port;
    // Any user can publish a marker: the bus's multicasts are its owner's.
    if (!wanted_marker(*search, name, len, &port) || !user_may_hear_bus(uid))
        return;
    if (!search->members->add(port))
        search->ok = false;
}

// A name of /proc/net/unix, which does not tell whose a marker is; false
// (the walk stops) when memory runs out.
bool note_listed_marker(void *ctx, const char *name)
{
    auto *search = static_cast<MemberSearch *>(ctx);
    uint32_t port;
    if (!wanted_marker(*search, name, strlen(name), &port))
        return true;
    search->ok = search->members->add(port);
    return search->ok;
}

// Collects the port of every marker in the namespace whose mask meets
// groups, except own_port, from /proc/net/unix: for kernels whose socket
// diagnostics do not tell whose a marker is either. False when the socket
// table cannot be read or memory runs out.
bool collect_members_of_any_user(uint32_t own_port, uint32_t groups, PortSet *members)
{
    MemberSearch search = {own_port, groups, members, true};
    return for_each_listed_abstract_name(note_listed_marker, &search);
}

// Collects the port of every marker of the bus's owner in the namespace
// whose mask meets groups, except own_port. False when the sockets cannot
// be listed or memory runs out.
bool collect_members(uint32_t own_port, uint32_t groups, PortSet *members)
{
    MemberSearch search = {own_port, groups, members, true};
    if (for_each_abstract_socket(note_marker, &search))
        return search.ok;
    members->count = 0;
    return collect_members_of_any_user(own_port, groups, members);
}

// Sends one copy to every member port of groups except the sender's own.
// Like a netlink broadcast it never waits for a full member and ignores
// members that cannot take the datagram.
int multicast(int fd, uint32_t own_port, const void *dgram, size_t len, uint32_t groups)
{
    PortSet members;
    if (!collect_members(own_port, groups, &members))
        return -1;
    members.make_unique();
    for (size_t i = 0; i < members.count; i++) {
        struct sockaddr_un to;
        const socklen_t to_len = port_address(members.ports[i], &to);
        sendto(fd, dgram, len, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const struct sockaddr *>(&to), to_len);
    }
    return 0;
}

// How long a non-blocking sender keeps trying a full queue: its send
// timeout (10 ms on every endpoint socket), 0 when it has none.
uint64_t send_timeout_us(int fd)
{
    struct timeval tv = {};
    socklen_t len = sizeof tv;
    if (getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, &len) < 0)
        return 0;
    return static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
}

ssize_t try_unicast(int fd, const void *dgram, size_t len, const struct sockaddr_un *to, socklen_t to_len, int flags)
{
    return sendto(fd, dgram, len, flags | MSG_NOSIGNAL, reinterpret_cast<const struct sockaddr *>(to), to_len);
}

// A Unix socket queues only net.unix.max_dgram_qlen datagrams (10 by
// default) where the kernel router's 128 KiB receive buffer holds dozens of
// small messages. So a non-blocking sender that finds the queue full tries
// again for up to its send timeout before it reports EAGAIN, which is what
// a burst to a busy reader needs; a blocking one is made to wait by the
// kernel itself, up to the same timeout. Neither waits under SendsNeverWait.
ssize_t unicast(int fd, const void *dgram, size_t len, uint32_t dst_pid)
{
    struct sockaddr_un to;
    const socklen_t to_len = port_address(dst_pid, &to);
    const ssize_t sent = try_unicast(fd, dgram, len, &to, to_len, sends_never_wait() ? MSG_DONTWAIT : 0);
    if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
        return sent;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_NONBLOCK) == 0 || sends_never_wait()) {
        errno = EAGAIN;
        return -1;
    }
    constexpr uint64_t kRetryStepUs = 100;
    const uint64_t deadline = ostk_get_us() + send_timeout_us(fd);
    for (uint64_t now = ostk_get_us(); now < deadline; now = ostk_get_us()) {
        const uint64_t left = deadline - now;
        const struct timespec pause = {0, static_cast<long>(left < kRetryStepUs ? left : kRetryStepUs) * 1000L};
        nanosleep(&pause, nullptr);
        const ssize_t again = try_unicast(fd, dgram, len, &to, to_len, MSG_DONTWAIT);
        if (again >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return again;
    }
    errno = EAGAIN;
    return -1;
}

ssize_t host_deliver(int fd, const void *dgram, size_t len, uint32_t dst_pid, uint32_t dst_groups)
{
    uint32_t own_port;
    {
        corekit::MutexLock guard(&g_sockets_lock);
        HostSocket *state = socket_state(fd);
        if (state == nullptr)
            return -1;
        if (ensure_bound(fd, state) < 0)
            return -1;
        own_port = state->port;
    }
    // The monitors get the copy first, so they see it before any answer.
    const TapTicket ticket = host_tap_copy(dgram, len, own_port, dst_pid, dst_groups);
    ssize_t sent = -1;
    if (dst_groups == 0 || multicast(fd, own_port, dgram, len, dst_groups) == 0) {
        // dst_pid 0 is the router itself: taken and dropped.
        sent = dst_pid == 0 ? static_cast<ssize_t>(len) : unicast(fd, dgram, len, dst_pid);
    }
    host_tap_outcome(ticket, own_port, dst_pid, dst_groups, sent, errno);
    return sent;
}

ssize_t host_collect(int fd, void *dgram, size_t cap, uint32_t *from, uint32_t *addr_len, dms_sender *sender)
{
    for (;;) {
        struct sockaddr_un src = {};
        socklen_t src_len = sizeof src;
        const ssize_t n = receive_with_credentials(fd, dgram, cap, &src, &src_len, sender);
        if (n < 0)
            return n;
        if (port_of_address(&src, src_len, from)) {
            *addr_len = kNlAddrLen;
            return n;
        }
        // Not from a bus port: the kernel router would never have delivered
        // it, so it is dropped and the next one taken.
        memset(dgram, 0, static_cast<size_t>(n) < cap ? static_cast<size_t>(n) : cap);
    }
}

int host_init(void)
{
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (fd < 0) {
        DMS_REPORT_AS("network_init", "socket");
        return -1;
    }
    const int sndbuf = kSendBufferBytes;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    // Any process may bind any abstract name and send to any port: the
    // receiver tells the owner's datagrams from another user's by these.
    if (ask_for_credentials(fd) < 0) {
        DMS_REPORT_AS("network_init", "setsockopt SO_PASSCRED");
        close(fd);
        return -1;
    }
    corekit::MutexLock guard(&g_sockets_lock);
    // A descriptor number handed out again means its old socket is gone.
    if (HostSocket *state = socket_state(fd))
        forget_socket(state);
    return fd;
}

int bind_marker(uint32_t port, uint32_t groups)
{
    const int marker = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (marker < 0)
        return -1;
    struct sockaddr_un addr;
    const socklen_t addr_len = marker_address(port, groups, &addr);
    if (bind(marker, reinterpret_cast<const struct sockaddr *>(&addr), addr_len) < 0) {
        const int err = errno;
        close(marker);
        errno = err;
        return -1;
    }
    // The marker only publishes membership; it refuses any datagram.
    shutdown(marker, SHUT_RD);
    return marker;
}

int host_bind(int fd, uint32_t pid, uint32_t groups)
{
    corekit::MutexLock guard(&g_sockets_lock);
    HostSocket *state = socket_state(fd);
    if (state == nullptr) {
        DMS_REPORT_AS("network_bind", "bind");
        return -1;
    }
    // As on netlink: port 0 asks for any free port, and a bound socket may
    // only bind its own port again, which changes its groups.
    if (state->bound) {
        if (pid != state->port) {
            errno = EINVAL;
            DMS_REPORT_AS("network_bind", "bind");
            return -1;
        }
    } else if (pid == 0) {
        if (ensure_bound(fd, state) < 0) {
            DMS_REPORT_AS("network_bind", "bind");
            return -1;
        }
    } else {
        struct sockaddr_un addr;
        const socklen_t addr_len = port_address(pid, &addr);
        if (bind(fd, reinterpret_cast<const struct sockaddr *>(&addr), addr_len) < 0) {
            DMS_REPORT_AS("network_bind", "bind");
            return -1;
        }
        state->bound = true;
        state->port = pid;
    }
    // The old marker goes first: the new one may carry the same name.
    if (state->marker_fd >= 0) {
        close(state->marker_fd);
        state->marker_fd = -1;
    }
    if (groups != 0) {
        state->marker_fd = bind_marker(state->port, groups);
        if (state->marker_fd < 0) {
            DMS_REPORT_AS("network_bind", "bind");
            return -1;
        }
    }
    return 0;
}

int host_send(int fd, void *msg, uint32_t len, uint32_t dst_pid, uint32_t dst_groups, uint32_t src_id)
{
    return framed_send("network_send", host_deliver, fd, msg, len, dst_pid, dst_groups, src_id);
}

int host_receive(int fd, void *buf, uint32_t maxlen, uint32_t *len_out, uint32_t *from_out)
{
    return framed_receive("network_receive", host_collect, fd, buf, maxlen, len_out, from_out);
}

int host_release(int fd)
{
    if (fd >= 0) {
        corekit::MutexLock guard(&g_sockets_lock);
        if (static_cast<size_t>(fd) < g_sockets_size)
            forget_socket(&g_sockets[fd]);
    }
    return close(fd);
}

} // namespace

const network_module host_network_module = {
    host_init,          network_set_nonblocking,
    network_set_rcvbuf, network_set_sndtimeo,
    host_bind,          host_send,
    host_receive,       host_release,
    init_mutex,         destroy_mutex,
    send_mutex_lock,    send_mutex_unlock,
};

} // namespace busline
