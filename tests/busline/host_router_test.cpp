// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The host router against what endpoints rely on from a bus router: ports,
// automatic ports, unicast, group multicast, unchanged datagrams and failing
// sends, across real processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "busline/busline.h"
#include "busline/msg/msg_internal.h"
#include "busline/transport/transport_internal.h"
#include "tests/busline/wire_fixture.h"
#include "tests/fixtures/capture_stdout.h"
#include "tests/fixtures/child_process.h"

namespace {

using testkit::ChildProcess;
using testkit::StdoutCapture;
using testkit::SyncPipe;
using wiretest::WireBuf;
using wiretest::without_lines;

// Exercises the host router's function table directly, below the endpoint layer, over abstract
// Unix sockets. Port owns one socket, send_mid packs and sends a message, and receive_within waits
// a limited time and returns what came. Where a peer must be a separate process, a forked child
// binds its port and signals through a SyncPipe before the parent sends, as a send to an unbound
// port fails at once. Children report by exit code, with a different number for each failed step.
// Some tests also read the kernel's list of Unix sockets to see which bus names exist.
const network_module &host = busline::host_network_module;

// Owns a socket that is not yet bound; tests bind it or let its first send pick a port. Copying is
// ruled out because two owners would release the same descriptor.
class Port {
public:
    Port() : fd_(host.init()) {}
    ~Port()
    {
        if (fd_ >= 0)
            host.release(fd_);
    }
    Port(const Port &) = delete;
    Port &operator=(const Port &) = delete;
    int fd() const { return fd_; }
    // Releases early and hands back the result. Setting fd_ to -1 keeps the destructor from
    // releasing again a number that may by then belong to another socket.
    int release()
    {
        const int rc = host.release(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

bool readable(int fd, int timeout_ms)
{
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) == 1;
}

// Sends a message of mid with an n-byte payload; returns the send's result.
int send_mid(int fd, uint32_t mid, uint32_t n, uint32_t to, uint32_t groups, uint32_t src_id)
{
    WireBuf buf;
    memset(buf.guard, 0, sizeof buf.guard);
    // Each payload byte is the low byte of the mid, so mid 40 fills it with 0x28.
    std::vector<uint8_t> payload(n, static_cast<uint8_t>(mid));
    // -100 sets a packing failure apart from the -1 of a failed send, so a test expecting -1 does
    // not pass by accident.
    if (dms_pack_msg(buf.msg, src_id, mid, payload.data(), n, to) < 0)
        return -100;
    return host.send(fd, buf.msg, DMS_MSG_LEN(n), to, groups, src_id);
}

// The defaults describe a timeout: rc stays -1 as for a failed receive, and mid 0 matches none of
// the mids the tests send.
struct Received {
    int rc = -1;
    uint32_t len = 0;
    uint32_t from = 0;
    uint32_t mid = 0;
};

// A smaller maxlen limits what the router may store, while buf stays large enough for a whole
// message.
Received receive_within(int fd, int timeout_ms, uint32_t maxlen = DMS_MSG_MAX_SIZE)
{
    Received r;
    if (!readable(fd, timeout_ms))
        return r;
    WireBuf buf;
    r.rc = host.receive(fd, buf.msg, maxlen, &r.len, &r.from);
    // The mid is read only when a whole header arrived; otherwise it would come from uninitialized
    // bytes.
    if (r.rc == 0 && r.len >= DMS_MSG_HDR_LEN)
        r.mid = reinterpret_cast<dms_msg_hdr *>(buf.msg)->mid;
    return r;
}

// Reads in a loop because one read returns just part of the list. The kernel shows the leading NUL
// of an abstract name as @, which is what the searches look for.
std::string socket_table()
{
    std::string text;
    const int fd = open("/proc/net/unix", O_RDONLY);
    char chunk[4096];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(n));
    close(fd);
    return text;
}

// Bus names carry ports and group masks as eight lowercase hex digits: port 600 is 00000258. The
// ninth byte is for the terminator.
std::string hex8(uint32_t v)
{
    char text[9];
    snprintf(text, sizeof text, "%08x", v);
    return text;
}

// An abstract Unix address (leading NUL) and its length.
socklen_t abstract_address(const std::string &name, struct sockaddr_un *addr)
{
    *addr = {};
    addr->sun_family = AF_UNIX;
    // Copying from offset 1 leaves the leading NUL in place. Nothing checks the length, so the
    // name must fit the rest of sun_path.
    memcpy(addr->sun_path + 1, name.data(), name.size());
    // The length counts the leading NUL but no terminator. All bytes counted belong to an abstract
    // name, so one more would make it a different address.
    return static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + name.size());
}

// Searches for the beginning of a name, so for a group marker it matches whatever mask follows the
// port.
bool bus_name_listed(const std::string &kind, uint32_t port)
{
    return socket_table().find("@busline/" + kind + "/" + hex8(port)) != std::string::npos;
}

TEST(HostRouter, BoundPortIsReachableAndExclusiveAcrossProcesses)
{
    SyncPipe ready;
    ChildProcess child = ChildProcess::fork_fn([&ready] {
        Port port;
        if (host.bind(port.fd(), 100, 0) != 0)
            return 1;
        // Signalled after the bind, so both the refused second bind and the first send in the
        // parent find the port taken.
        ready.signal();
        Received got = receive_within(port.fd(), 5000);
        if (got.rc != 0 || got.mid != 40)
            return 2;
        // The sender never bound: it got a port of its own on its first send.
        if (got.from < 0xC0000000u)
            return 3;
        // The answer reaches it at that port, with this port as source.
        return send_mid(port.fd(), 41, 4, got.from, 0, 100) == 0 ? 0 : 4;
    });
    ASSERT_EQ(ready.wait(5000), 'r');

    Port taken;
    StdoutCapture out;
    EXPECT_EQ(host.bind(taken.fd(), 100, 0), -1);
    EXPECT_EQ(without_lines(out.stop()), std::string("[network_bind()]:[N]: bind: ") + strerror(EADDRINUSE) + "\n");

    Port unbound;
    // The source id 7 goes into the message, yet the child sees a number from 0xC0000000 up: the
    // router reports the sending socket's port, not the id claimed.
    ASSERT_EQ(send_mid(unbound.fd(), 40, 10, 100, 0, 7), 0);
    const Received answer = receive_within(unbound.fd(), 5000);
    EXPECT_EQ(answer.rc, 0);
    EXPECT_EQ(answer.mid, 41u);
    EXPECT_EQ(answer.from, 100u);
    EXPECT_EQ(child.wait(5000), 0);
}

TEST(HostRouter, SocketReachesItsOwnPort)
{
    Port self;
    ASSERT_EQ(host.bind(self.fd(), 200, 0x7), 0);
    // A unicast to one's own port arrives, unlike a multicast, which leaves out its sender.
    ASSERT_EQ(send_mid(self.fd(), 50, 3, 200, 0, 200), 0);
    const Received got = receive_within(self.fd(), 1000);
    EXPECT_EQ(got.rc, 0);
    EXPECT_EQ(got.len, DMS_MSG_LEN(3));
    EXPECT_EQ(got.from, 200u);
}

TEST(HostRouter, MulticastReachesEveryMemberButTheSender)
{
    constexpr uint32_t kSender = 10, kProbeMember = 11, kOtherGroup = 12;
    SyncPipe ready;
    // Each child takes datagrams until the closing unicast (mid 99) and
    // reports whether the multicast (mid 3) came first.
    auto member = [&ready](uint32_t port, uint32_t groups, bool wants_multicast) {
        return ChildProcess::fork_fn([&ready, port, groups, wants_multicast] {
            Port p;
            if (host.bind(p.fd(), port, groups) != 0)
                return 1;
            ready.signal();
            Received first = receive_within(p.fd(), 5000);
            if (first.rc != 0)
                return 2;
            // The multicast is sent before the closing unicast, so had it been delivered here by
            // mistake, it would be the first datagram. Seeing 99 first shows its absence without
            // waiting for a timeout.
            if (!wants_multicast)
                return first.mid == 99 ? 0 : 3;
            if (first.mid != 3 || first.from != kSender || first.len != 24)
                return 4;
            return receive_within(p.fd(), 5000).mid == 99 ? 0 : 5;
        });
    };
    ChildProcess probe_member = member(kProbeMember, 0x4, true);
    ChildProcess other_group = member(kOtherGroup, 0x1, false);
    // Both children signal through the same pipe, so two waits are needed to know that both are
    // bound.
    ASSERT_EQ(ready.wait(5000), 'r');
    ASSERT_EQ(ready.wait(5000), 'r');

    Port sender;
    // The sender belongs to group 0x4 itself, so what keeps the multicast from it is being the
    // sender and not a missing membership.
    ASSERT_EQ(host.bind(sender.fd(), kSender, 0x7), 0);
    StdoutCapture out;
    EXPECT_EQ(send_mid(sender.fd(), 3, 0, 0, 0x4, kSender), 0) << "full length reported";
    EXPECT_EQ(out.stop(), "");
    for (uint32_t port : {kProbeMember, kOtherGroup, kSender})
        ASSERT_EQ(send_mid(sender.fd(), 99, 0, port, 0, kSender), 0);

    EXPECT_EQ(probe_member.wait(5000), 0);
    EXPECT_EQ(other_group.wait(5000), 0);
    EXPECT_EQ(receive_within(sender.fd(), 1000).mid, 99u) << "sender got its own multicast";
}

TEST(HostRouter, DatagramsAreTheNetlinkBytes)
{
    Port receiver;
    ASSERT_EQ(host.bind(receiver.fd(), 300, 0), 0);
    Port sender;
    // The smallest message, one whose length is not a multiple of four, and the largest.
    for (uint32_t msg_len : {24u, 25u, 8216u}) {
        WireBuf buf;
        for (uint32_t i = 0; i < msg_len; i++)
            buf.msg[i] = static_cast<uint8_t>(i + 3);
        ASSERT_EQ(host.send(sender.fd(), buf.msg, msg_len, 300, 0, 0x64), 0);
        std::vector<uint8_t> got(DMS_MSG_MAX_SIZE + 64);
        // Read with recv and not through the router, so that the header and the bytes behind the
        // message can be seen. The 64 extra bytes hold the header and would reveal a datagram that
        // is too long.
        const ssize_t n = recv(receiver.fd(), got.data(), got.size(), 0);
        ASSERT_EQ(static_cast<uint64_t>(n), busline::nl_datagram_len(msg_len));
        // The first four bytes hold the message length, low byte first and without the 16 of this
        // header: 8216 gives 0x18, 0x20. Bytes 12 to 15 hold the source id passed to the send,
        // 0x64, though the sender is not bound to it.
        const uint8_t header[16] = {static_cast<uint8_t>(msg_len),
                                    static_cast<uint8_t>(msg_len >> 8),
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0x64,
                                    0,
                                    0,
                                    0};
        EXPECT_EQ(memcmp(got.data(), header, 16), 0);
        EXPECT_EQ(memcmp(got.data() + 16, buf.msg, msg_len), 0);
        for (ssize_t i = 16 + msg_len; i < n; i++)
            EXPECT_EQ(got[static_cast<size_t>(i)], 0);
    }
}

TEST(HostRouter, OversizedDatagramIsReportedInFull)
{
    Port receiver;
    ASSERT_EQ(host.bind(receiver.fd(), 301, 0), 0);
    ASSERT_EQ(send_mid(receiver.fd(), 60, DMS_MSG_MAX_DATA, 301, 0, 301), 0);
    const Received got = receive_within(receiver.fd(), 1000, 100);
    EXPECT_EQ(got.rc, 0);
    // The receive succeeds and reports 8216 although just 100 bytes were allowed. Callers must
    // compare the length with their limit before they use the data.
    EXPECT_EQ(got.len, DMS_MSG_MAX_SIZE);
}

TEST(HostRouter, UndeliverableUnicastFailsAtOnce)
{
    Port sender;
    StdoutCapture out;
    // The sender is still a blocking socket here; a missing port is an error at once and not
    // something to wait for.
    EXPECT_EQ(send_mid(sender.fd(), 40, 0, 4242, 0, 1), -1);
    EXPECT_EQ(without_lines(out.stop()), "[network_send()]:[N]: sendto error: Connection refused\n");

    SyncPipe ready;
    ChildProcess idle = ChildProcess::fork_fn([&ready] {
        Port p;
        host.bind(p.fd(), 302, 0);
        ready.signal();
        pause(); // never reads
        return 0;
    });
    ASSERT_EQ(ready.wait(5000), 'r');
    ASSERT_EQ(host.set_nonblocking(sender.fd()), 0);
    int sent = 0;
    StdoutCapture full;
    // The child does not read, so its queue fills and a send fails; the cap ends the loop if that
    // does not happen. The queue stays full for the timed sends further down.
    while (sent < 10000 && send_mid(sender.fd(), 40, 0, 302, 0, 1) == 0)
        sent++;
    EXPECT_LT(sent, 10000);
    EXPECT_EQ(without_lines(full.stop()), "[network_send()]:[N]: sendto error: Resource temporarily unavailable\n");

    // Blocking or not, a sender with a send timeout tries a full queue that
    // long and then gives up with the same error.
    for (bool nonblocking : {false, true}) {
        Port timed_sender;
        ASSERT_EQ(host.set_sndtimeo(timed_sender.fd(), 10), 0);
        if (nonblocking) {
            ASSERT_EQ(host.set_nonblocking(timed_sender.fd()), 0);
        }
        StdoutCapture timed;
        EXPECT_EQ(send_mid(timed_sender.fd(), 40, 0, 302, 0, 1), -1) << nonblocking;
        EXPECT_EQ(without_lines(timed.stop()), "[network_send()]:[N]: sendto error: Resource temporarily unavailable\n")
            << nonblocking;
    }
}

// The kernel router's receive buffer holds dozens of small messages; a Unix
// socket queues ten. A non-blocking sender with a send timeout waits for a
// reader that is merely slow instead of losing the rest of a burst.
TEST(HostRouter, BurstToASlowReaderArrivesWhole)
{
    // Five times what the queue holds, so the sender must wait for the reader again and again.
    constexpr int kBurst = 50;
    SyncPipe ready;
    ChildProcess reader = ChildProcess::fork_fn([&ready] {
        Port p;
        if (host.bind(p.fd(), 303, 0) != 0)
            return 1;
        ready.signal();
        for (int n = 0; n < kBurst; n++) {
            if (receive_within(p.fd(), 5000).mid != 40)
                return 2;
            // A place in the queue comes free about each millisecond, well within the sender's 10
            // ms. The timeout applies to one send and not to the whole burst.
            usleep(1000);
        }
        return 0;
    });
    ASSERT_EQ(ready.wait(5000), 'r');
    Port sender;
    ASSERT_EQ(host.set_nonblocking(sender.fd()), 0);
    ASSERT_EQ(host.set_sndtimeo(sender.fd(), 10), 0);
    int sent = 0;
    // Stops at the first failed send, so sent equals kBurst only if none was lost.
    while (sent < kBurst && send_mid(sender.fd(), 40, 8, 303, 0, 1) == 0)
        sent++;
    EXPECT_EQ(sent, kBurst);
    EXPECT_EQ(reader.wait(10000), 0);
}

TEST(HostRouter, DeadProcessLeavesNothingBehind)
{
    SyncPipe ready;
    ChildProcess owner = ChildProcess::fork_fn([&ready] {
        Port p;
        host.bind(p.fd(), 400, 0x7);
        ready.signal();
        pause();
        return 0;
    });
    ASSERT_EQ(ready.wait(5000), 'r');
    EXPECT_TRUE(bus_name_listed("p", 400));
    EXPECT_TRUE(bus_name_listed("g", 400));
    // SIGKILL gives the process no chance to clean up. The names go because abstract addresses
    // exist just as long as their sockets, and the bind below shows that the port is free again.
    owner.kill(SIGKILL);

    EXPECT_FALSE(bus_name_listed("p", 400));
    EXPECT_FALSE(bus_name_listed("g", 400));
    Port again;
    EXPECT_EQ(host.bind(again.fd(), 400, 0x7), 0);
}

// A port may own more than one marker (an old one kept by a forked child,
// or one another process made up); it still gets one copy per multicast.
TEST(HostRouter, MulticastReachesAPortOnceWhateverItsMarkers)
{
    Port member;
    ASSERT_EQ(host.bind(member.fd(), 410, 0x4), 0);
    ASSERT_EQ(host.set_nonblocking(member.fd()), 0);
    const int extra = socket(AF_UNIX, SOCK_DGRAM, 0);
    struct sockaddr_un name;
    // Mask 0x5 also contains group 0x4, so this made-up marker and the member's real one both
    // match the multicast for port 410.
    const socklen_t name_len = abstract_address("busline/g/" + hex8(410) + "/" + hex8(0x5), &name);
    ASSERT_EQ(bind(extra, reinterpret_cast<struct sockaddr *>(&name), name_len), 0);

    Port sender;
    ASSERT_EQ(send_mid(sender.fd(), 3, 0, 0, 0x4, 1), 0);
    EXPECT_EQ(receive_within(member.fd(), 1000).mid, 3u);
    // A timeout is the expected result: the first read took the one copy.
    EXPECT_EQ(receive_within(member.fd(), 50).rc, -1) << "a second copy arrived";
    close(extra);
}

TEST(HostRouter, ReleaseLeavesTheGroups)
{
    Port member;
    ASSERT_EQ(host.bind(member.fd(), 500, 0x1), 0);
    EXPECT_TRUE(bus_name_listed("g", 500));
    // One release has to remove both names, the port and its group marker, though it is given just
    // the port's descriptor.
    EXPECT_EQ(member.release(), 0);
    EXPECT_FALSE(bus_name_listed("p", 500));
    EXPECT_FALSE(bus_name_listed("g", 500));
}

TEST(HostRouter, RebindingTheOwnPortChangesOnlyTheGroups)
{
    Port member;
    ASSERT_EQ(host.bind(member.fd(), 510, 0x1), 0);
    // Binding again with the same port and groups is accepted. With the next call the new mask
    // replaces the old one and is not added to it.
    ASSERT_EQ(host.bind(member.fd(), 510, 0x1), 0);
    ASSERT_EQ(host.bind(member.fd(), 510, 0x4), 0);
    const std::string table = socket_table();
    // Port 510 is 000001fe. The marker for mask 1 must be gone, or the port would go on getting
    // that group's multicasts.
    EXPECT_EQ(table.find("@busline/g/000001fe/00000001"), std::string::npos);
    EXPECT_NE(table.find("@busline/g/000001fe/00000004"), std::string::npos);

    StdoutCapture out;
    // A bound socket keeps its port: another number is refused, even with unchanged groups.
    EXPECT_EQ(host.bind(member.fd(), 511, 0x4), -1);
    EXPECT_EQ(without_lines(out.stop()), "[network_bind()]:[N]: bind: Invalid argument\n");
}

// Descriptors that are not open fail like on netlink, whatever their number
// (a negative or huge one once grew the descriptor table for ever).
TEST(HostRouter, BindOnADescriptorThatIsNotOpenFails)
{
    // Runs in a child with a time limit, so that a bind that does not return fails this test
    // instead of stopping the whole run.
    ChildProcess child = ChildProcess::fork_fn([] {
        for (int fd : {-1, -1000, 1 << 20, 0x7FFFFFFF}) {
            StdoutCapture out;
            const int rc = host.bind(fd, 1, 0);
            const std::string text = without_lines(out.stop());
            if (rc != -1 || text != "[network_bind()]:[N]: bind: Bad file descriptor\n") {
                // Goes to standard error, since standard output is what the test captures, and
                // tells which descriptor failed.
                fprintf(stderr, "fd %d: %d %s", fd, rc, text.c_str());
                return 1;
            }
        }
        return 0;
    });
    EXPECT_EQ(child.wait(5000), 0);
}

TEST(HostRouter, DatagramsFromOutsideTheBusAreDropped)
{
    Port receiver;
    ASSERT_EQ(host.bind(receiver.fd(), 600, 0), 0);
    // Without this the receive could block after dropping the datagram, as nothing else is on its
    // way.
    ASSERT_EQ(host.set_nonblocking(receiver.fd()), 0);
    const int outsider = socket(AF_UNIX, SOCK_DGRAM, 0);
    struct sockaddr_un to;
    const socklen_t to_len = abstract_address("busline/p/00000258", &to);
    // 40 bytes with a first byte of 24 agree with a header of 16 and an empty message. What is
    // wrong is the sender: its socket has no name on the bus.
    const uint8_t datagram[40] = {24};
    // The full count shows that the datagram reached the queue, so the failing receive below is a
    // refusal and not an empty queue.
    ASSERT_EQ(sendto(outsider, datagram, sizeof datagram, 0, reinterpret_cast<struct sockaddr *>(&to), to_len), 40);
    close(outsider);

    WireBuf buf;
    uint32_t len = 0;
    uint32_t from = 0;
    StdoutCapture out;
    EXPECT_EQ(host.receive(receiver.fd(), buf.msg, DMS_MSG_MAX_SIZE, &len, &from), -1);
    EXPECT_EQ(out.stop(), "");
}

TEST(HostRouter, ThreadsSendingOnFreshSocketsGetDistinctPorts)
{
    Port receiver;
    ASSERT_EQ(host.bind(receiver.fd(), 700, 0), 0);
    ASSERT_EQ(host.set_rcvbuf(receiver.fd(), 0x20000), 0);
    constexpr int kThreads = 4;
    constexpr int kEach = 3;
    // Not bound and used by all threads, so several of them may race to give it a port on its
    // first send.
    Port shared;
    std::atomic<int> failures{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; t++) {
        senders.emplace_back([&failures, &shared] {
            Port own;
            for (int i = 0; i < kEach; i++) {
                if (send_mid(own.fd(), 70, 0, 700, 0, 1) != 0)
                    failures++;
            }
            if (send_mid(shared.fd(), 71, 0, 700, 0, 1) != 0)
                failures++;
        });
    }
    std::multiset<uint32_t> own_ports;
    std::set<uint32_t> shared_ports;
    // Four threads send 3 + 1 messages, 16 in all. They have to be read before the join: the
    // senders block on a full queue, which holds fewer than that, and would not finish.
    for (int n = 0; n < kThreads * (kEach + 1); n++) {
        const Received got = receive_within(receiver.fd(), 5000);
        ASSERT_EQ(got.rc, 0);
        if (got.mid == 70)
            own_ports.insert(got.from);
        else
            shared_ports.insert(got.from);
    }
    for (std::thread &t : senders)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(shared_ports.size(), 1u) << "one socket, one port";
    // The set drops repeats, so its size is the number of different ports: one per thread, with
    // three messages from each.
    std::set<uint32_t> distinct(own_ports.begin(), own_ports.end());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
    for (uint32_t port : distinct)
        EXPECT_EQ(own_ports.count(port), static_cast<size_t>(kEach));
}

} // namespace
