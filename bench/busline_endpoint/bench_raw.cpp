// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The floor: the same exchanges over plain abstract Unix datagram sockets,
// poll and recv on the receiving side like the bus endpoint. Its second
// form adds what the bus's receivers make the kernel do to tell the bus's
// owner from strangers: the sender's credentials on every datagram
// (SO_PASSCRED), taken with recvmsg.
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

#include "bench/bench_syscalls.h"
#include "bench/busline_endpoint/bench_common.h"

namespace bench {

namespace {

// Runs an echo server in a second process and times datagrams to it, first as round trips and then
// as a one-way flow. The first byte of a datagram selects what the server does: kEcho and kSync
// are sent back unchanged, kPush is dropped and kQuit ends the process. run_raw waits for the
// server's signal before it sends, and binds a name of its own so that replies have somewhere to
// go. Both sides read through receive, where the credentials flag picks the system call.
enum : uint8_t { kEcho = 1, kPush = 2, kSync = 3, kQuit = 4 };

// Builds an abstract address: sun_path[0] stays zero and the name follows. Such names are
// delimited by the returned length, not by a terminator, so the length must be exact:
// "bench-raw-server" gives 2 + 1 + 16 = 19. A name may have at most 107 bytes.
socklen_t raw_address(const char *name, sockaddr_un *addr)
{
    *addr = {};
    addr->sun_family = AF_UNIX;
    size_t len = strlen(name);
    memcpy(addr->sun_path + 1, name, len);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len);
}

// An abstract name disappears with its last descriptor, so there is no socket file to remove
// between runs; while another socket holds the name, bind fails.
int bound_socket(const char *name, bool credentials)
{
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr;
    socklen_t len = raw_address(name, &addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0)
        return -1;
    const int on = 1;
    if (credentials && setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0)
        return -1;
    return fd;
}

// recvfrom, or recvmsg with room for the sender's credentials.
ssize_t receive(int fd, std::vector<uint8_t> &buf, int flags, sockaddr_un *from, socklen_t *from_len, bool credentials)
{
    if (!credentials)
        return recvfrom(fd, buf.data(), buf.size(), flags, reinterpret_cast<sockaddr *>(from), from_len);
    // The union aligns the buffer for a cmsghdr. CMSG_SPACE adds header and padding, 32 bytes for
    // a ucred on a 64-bit system. The contents are not read, as only the cost of receiving them
    // matters.
    union {
        cmsghdr align;
        char bytes[CMSG_SPACE(sizeof(ucred))];
    } control;
    iovec iov = {buf.data(), buf.size()};
    msghdr msg = {};
    msg.msg_name = from;
    // Follows recvfrom's convention: *from_len holds the room on entry and, copied back after the
    // call, the sender's address length, which the server needs to reply.
    msg.msg_namelen = *from_len;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.bytes;
    msg.msg_controllen = sizeof control.bytes;
    const ssize_t n = recvmsg(fd, &msg, flags);
    *from_len = msg.msg_namelen;
    return n;
}

// Blocks while the receiver's queue is full, so a fast sender is held back rather than losing
// datagrams. Only an interrupted call is retried; other errors return -1.
int send_to(int fd, const char *name, const void *data, size_t len)
{
    sockaddr_un addr;
    socklen_t alen = raw_address(name, &addr);
    for (;;) {
        ssize_t n = sendto(fd, data, len, 0, reinterpret_cast<sockaddr *>(&addr), alen);
        if (n == static_cast<ssize_t>(len))
            return 0;
        if (n < 0 && errno != EINTR)
            return -1;
    }
}

struct ServerArgs {
    int ready_fd;
    bool credentials;
};

int raw_server(void *arg)
{
    auto *args = static_cast<ServerArgs *>(arg);
    int fd = bound_socket("bench-raw-server", args->credentials);
    if (fd < 0)
        return 1;
    // Comes after the bind, since a datagram sent to a name nobody has bound is refused.
    signal_ready(args->ready_fd);
    std::vector<uint8_t> buf(65536);
    // Drains the queue after each wakeup, as an endpoint's reader does.
    for (;;) {
        if (!wait_readable(fd, 10000))
            return 1;
        for (;;) {
            sockaddr_un from;
            socklen_t from_len = sizeof from;
            ssize_t n = receive(fd, buf, MSG_DONTWAIT, &from, &from_len, args->credentials);
            // Ends the drain when the queue is empty (-1) and also on a zero-length datagram, so
            // buf[0] below is a byte just received.
            if (n < 1)
                break;
            if (buf[0] == kEcho || buf[0] == kSync)
                sendto(fd, buf.data(), static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&from), from_len);
            else if (buf[0] == kQuit)
                return 0;
        }
    }
}

// For the client, which knows who answers and so drops the sender's address.
ssize_t receive(int fd, std::vector<uint8_t> &buf, int flags, bool credentials)
{
    sockaddr_un from;
    socklen_t from_len = sizeof from;
    return receive(fd, buf, flags, &from, &from_len, credentials);
}

} // namespace

Figures run_raw(bool credentials)
{
    Figures f;
    int ready[2];
    if (pipe(ready) != 0)
        return f;
    ServerArgs args{ready[1], credentials};
    pid_t server = spawn(raw_server, &args);
    const PairCpu cpu(server);
    if (!wait_ready(ready[0], 5000))
        return f;
    int fd = bound_socket("bench-raw-client", credentials);
    std::vector<uint8_t> msg(kLarge, 0x5a), reply(65536);
    const uint32_t sizes[2] = {kSmall, kLarge};
    for (int s = 0; s < 2; s++) {
        msg[0] = kEcho;
        double cpu_start = cpu.now_s();
        SyscallStretch stretch(
            credentials ? (s == 0 ? "raw round trip with credentials 64 B, both processes"
                                  : "raw round trip with credentials 1 KiB, both processes")
                        : (s == 0 ? "raw round trip 64 B, both processes" : "raw round trip 1 KiB, both processes"));
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRoundTrips; i++) {
            send_to(fd, "bench-raw-server", msg.data(), sizes[s]);
            wait_readable(fd, 5000);
            // A failed receive or a reply of another size ends the run with f.ok not set by it.
            if (receive(fd, reply, 0, credentials) != static_cast<ssize_t>(sizes[s]))
                return f;
            // A reader drains after each wake-up, as the server above and
            // both sides of the bus do: the receive that finds the queue
            // empty belongs to the floor too.
            while (receive(fd, reply, MSG_DONTWAIT, credentials) > 0) {
            }
        }
        stretch.done(kRoundTrips);
        f.rtt_us[s] = seconds_since(start) * 1e6 / kRoundTrips;
        f.rtt_cpu_us[s] = (cpu.now_s() - cpu_start) * 1e6 / kRoundTrips;

        cpu_start = cpu.now_s();

        start = std::chrono::steady_clock::now();
        // msg[0] is set again for each window because the Sync at its end overwrote it. The socket
        // queue keeps order, so the echoed Sync shows that the server has taken the whole window.
        for (int sent = 0; sent < kOneWayMessages;) {
            msg[0] = kPush;
            for (int w = 0; w < kWindow && sent < kOneWayMessages; w++, sent++)
                send_to(fd, "bench-raw-server", msg.data(), sizes[s]);
            msg[0] = kSync;
            send_to(fd, "bench-raw-server", msg.data(), 1);
            wait_readable(fd, 5000);
            if (receive(fd, reply, 0, credentials) != 1)
                return f;
        }
        // The Sync exchanges add to the time but are not counted as messages.
        f.msgs_per_s[s] = kOneWayMessages / seconds_since(start);
        f.msg_cpu_us[s] = (cpu.now_s() - cpu_start) * 1e6 / kOneWayMessages;
    }
    msg[0] = kQuit;
    // Gets no reply. The datagram stays in the server's queue after this socket closes, and the
    // exit status confirms that it was read.
    send_to(fd, "bench-raw-server", msg.data(), 1);
    close(fd);
    f.ok = reap(server, 5000) == 0;
    close(ready[0]);
    close(ready[1]);
    return f;
}

} // namespace bench
