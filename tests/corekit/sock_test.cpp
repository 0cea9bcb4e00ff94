// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Socket helpers on real sockets inside the test's own network namespace.
#include "corekit/sock/sock.h"
#include "tests/fixtures/capture_stdout.h"
#include "tests/fixtures/child_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using testkit::ChildProcess;
using testkit::StdoutCapture;

// Drives the sock_* helpers against real kernel sockets and confirms each effect through
// getsockname, getsockopt, fcntl or a datagram that arrives, not by return codes alone.
// Descriptors go into Fd, which closes them at scope end even when an ASSERT leaves the test
// early. Failure tests capture stderr, compare it with perror_line and sample lowest_free_fd
// before and after to notice a socket left open. Byte order differs between helpers: the
// constructors and getters use host order, while the multicast helpers take addresses in network
// order, hence the htonl around their arguments.
constexpr uint32_t kLoopback = 0x7F000001; // 127.0.0.1, host order
constexpr uint32_t kNotLocal = 0x0A090909; // 10.9.9.9, on no interface
constexpr uint32_t kAllOnes = 0xFFFFFFFF;
constexpr uint32_t kGroup = 0xEF010203; // 239.1.2.3
constexpr uint16_t kArp = 0x0806;

// What perror prints for an error, in the C library's own words.
std::string perror_line(const char *what, int error)
{
    // strerror gives the text perror would print, so the comparison does not depend on the C
    // library's wording or locale.
    return std::string(what) + ": " + strerror(error) + "\n";
}

// The lowest free descriptor: a constructor that leaks its socket moves it.
int lowest_free_fd()
{
    // open returns the lowest unused number, and closing it at once leaves the table as it was. If
    // 5 is free and a call leaks a socket, that socket takes 5 and the next sample gives 6.
    int fd = open("/dev/null", O_RDONLY);
    close(fd);
    return fd;
}

// Sole owner of a descriptor. A negative value is accepted and never closed, so a constructor's
// result can be wrapped first and checked with ASSERT_GE afterwards.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
    // A copy would close the same number twice, and the second close could hit an unrelated
    // descriptor that had since reused it.
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

int socket_type(int fd)
{
    // Stays -1 if getsockopt fails, which matches no socket type.
    int type = -1;
    socklen_t length = sizeof type;
    getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length);
    return type;
}

using Constructor = int (*)(uint32_t, uint16_t);

// One row of the table below: what to ask of a constructor and what the socket must report. The
// two differ when the port is 0, where loopback is asked for and 0 is expected for both address
// and port.
struct CreateCase {
    const char *name;
    Constructor create;
    int type;
    uint32_t addr;
    uint16_t port;
    uint32_t bound_addr; // what the socket reports afterwards
    uint16_t bound_port;
};

// Binding to port 0 would make the kernel pick a free port, and getsockname would then show it
// together with the loopback address. Expecting 0 and 0 in the PortZero rows therefore proves that
// no bind took place.
const CreateCase kCreateCases[] = {
    {"UdpPortZeroStaysUnboundDespiteAddress", sock_create_udp, SOCK_DGRAM, kLoopback, 0, 0, 0},
    {"UdpAddressZeroBindsEveryAddress", sock_create_udp, SOCK_DGRAM, 0, 40001, 0, 40001},
    {"UdpBindsGivenAddressAndPortFromHostOrder", sock_create_udp, SOCK_DGRAM, kLoopback, 40002, kLoopback, 40002},
    {"UdpBindsLimitedBroadcastAddress", sock_create_udp, SOCK_DGRAM, kAllOnes, 40003, kAllOnes, 40003},
    {"UdpBindsPort65535", sock_create_udp, SOCK_DGRAM, kLoopback, 65535, kLoopback, 65535},
    {"TcpPortZeroStaysUnboundDespiteAddress", sock_create_tcp, SOCK_STREAM, kLoopback, 0, 0, 0},
    {"TcpBindsGivenAddressAndPortFromHostOrder", sock_create_tcp, SOCK_STREAM, kLoopback, 40004, kLoopback, 40004},
};

class SockCreate : public testing::TestWithParam<CreateCase> {};

TEST_P(SockCreate, BindsAsAskedAndReportsInHostOrder)
{
    const CreateCase &c = GetParam();
    Fd s(c.create(c.addr, c.port));
    ASSERT_GE(s.fd, 0);
    EXPECT_EQ(socket_type(s.fd), c.type);
    EXPECT_EQ(sock_addr_get(s.fd), c.bound_addr);
    EXPECT_EQ(sock_port_get(s.fd), c.bound_port);

    // Reads the kernel's own record, because a byte-order mistake made both when binding and when
    // reading back would cancel out in the two checks above. Port 40002 is 0x9C42 and must be
    // stored with 0x9C first.
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ASSERT_EQ(getsockname(s.fd, reinterpret_cast<sockaddr *>(&local), &length), 0);
    EXPECT_EQ(local.sin_addr.s_addr, htonl(c.bound_addr));
    EXPECT_EQ(local.sin_port, htons(c.bound_port));
}

INSTANTIATE_TEST_SUITE_P(Cases, SockCreate, testing::ValuesIn(kCreateCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SockCreateFailure, BindFailureIsReportedAndTheSocketClosed)
{
    for (Constructor create : {sock_create_udp, sock_create_tcp}) {
        StdoutCapture err(STDERR_FILENO);
        // Sampled after the capture has started, so descriptors the capture may hold count in both
        // samples.
        int free_before = lowest_free_fd();
        EXPECT_EQ(create(kNotLocal, 40010), -1);
        EXPECT_EQ(lowest_free_fd(), free_before);
        EXPECT_EQ(err.stop(), perror_line("bind()", EADDRNOTAVAIL));
    }
}

TEST(SockCreateFailure, SecondBindToTheSamePortFails)
{
    // Stays open to the end of the test, which keeps the port taken. Linux would let two UDP
    // sockets share it if both had set SO_REUSEADDR, so the expected failure also pins that the
    // constructor does not.
    Fd first(sock_create_udp(kLoopback, 40011));
    ASSERT_GE(first.fd, 0);
    StdoutCapture err(STDERR_FILENO);
    EXPECT_EQ(sock_create_udp(kLoopback, 40011), -1);
    EXPECT_EQ(err.stop(), perror_line("bind()", EADDRINUSE));
}

TEST(SockCreateFailure, SocketFailureIsReportedWithItsErrorText)
{
    // Out of descriptors in a child, so the test process keeps its own.
    ChildProcess child = ChildProcess::fork_fn([] {
        StdoutCapture err(STDERR_FILENO);
        rlimit limit{};
        // RLIMIT_NOFILE is one above the highest number allowed. With 0 to 4 in use the lowest
        // free one is 5, and a limit of 5 leaves no number for socket() to hand out. The capture
        // is set up earlier, while descriptors can still be had.
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(lowest_free_fd());
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return 10;
        // The TCP call is made only after the UDP one has failed, so two failures leave exactly
        // two lines in the capture.
        if (sock_create_udp(kLoopback, 40012) != -1 || sock_create_tcp(0, 0) != -1)
            return 11;
        std::string text = err.stop();
        return text == perror_line("socket()", EMFILE) + perror_line("socket()", EMFILE) ? 0 : 12;
    });
    EXPECT_EQ(child.wait(5000), 0);
}

TEST(SockLocalAddress, UnreadableDescriptorGivesAllOnes)
{
    // The expected results are -1 cut to 16 and to 32 bits. The first descriptor is invalid by its
    // sign, the second is a number the test process is not expected to have open.
    for (int fd : {-1, 9999}) {
        EXPECT_EQ(sock_port_get(fd), 65535);
        EXPECT_EQ(sock_addr_get(fd), kAllOnes);
    }
}

bool is_non_blocking(int fd)
{
    // Needs an open descriptor: on failure fcntl returns -1, which has every bit set and would
    // read as non-blocking.
    return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

TEST(SockModes, NonBlockAndBlockToggleTheDescriptor)
{
    Fd s(sock_create_udp(0, 0));
    ASSERT_GE(s.fd, 0);
    ASSERT_FALSE(is_non_blocking(s.fd));
    EXPECT_EQ(sock_non_block(s.fd), 0);
    EXPECT_TRUE(is_non_blocking(s.fd));
    char byte;
    // Nothing was sent to this socket, so recv must return at once with EAGAIN. It has to run
    // before sock_block, since in blocking mode it would wait for good.
    EXPECT_EQ(recv(s.fd, &byte, 1, 0), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(sock_block(s.fd), 0);
    EXPECT_FALSE(is_non_blocking(s.fd));
    EXPECT_EQ(sock_non_block(-1), -1);
    EXPECT_EQ(sock_block(-1), -1);
}

int int_option(int fd, int level, int name)
{
    // An unreadable option also gives -1, which none of the values expected by the callers equals.
    int value = -1;
    socklen_t length = sizeof value;
    if (getsockopt(fd, level, name, &value, &length) != 0)
        return -1;
    return value;
}

TEST(SockModes, BroadcastIsEnabled)
{
    Fd s(sock_create_udp(0, 0));
    ASSERT_GE(s.fd, 0);
    // Confirms the default is off, so the 1 read afterwards can only come from the helper.
    EXPECT_EQ(int_option(s.fd, SOL_SOCKET, SO_BROADCAST), 0);
    EXPECT_EQ(sock_broad_cast(s.fd), 0);
    EXPECT_EQ(int_option(s.fd, SOL_SOCKET, SO_BROADCAST), 1);
    EXPECT_EQ(sock_broad_cast(-1), -1);
}

// Multicast over loopback: lo in a fresh namespace has the flag off.
class SockMulticast : public testing::Test {
protected:
    void SetUp() override
    {
        // Any socket will do here; it is only a handle for the interface ioctls.
        Fd s(socket(AF_INET, SOCK_DGRAM, 0));
        ifreq request{};
        strcpy(request.ifr_name, "lo");
        ASSERT_EQ(ioctl(s.fd, SIOCGIFFLAGS, &request), 0);
        // The flags are read first and written back with one bit added, because SIOCSIFFLAGS
        // replaces the whole set and would otherwise take the interface down.
        request.ifr_flags |= IFF_MULTICAST;
        ASSERT_EQ(ioctl(s.fd, SIOCSIFFLAGS, &request), 0);
    }

    // qemu-user does not pass IP_MULTICAST_IF on to the kernel; a real
    // kernel never refuses the option itself.
    static void choose_loopback(int fd)
    {
        // A skip or a failed ASSERT in this function returns only from here, not from the test.
        // Each caller must therefore check IsSkipped() and HasFatalFailure() right after the call.
        int rc = sock_mcast_if(fd, htonl(kLoopback));
        if (rc != 0 && errno == ENOPROTOOPT)
            GTEST_SKIP() << "IP_MULTICAST_IF not available (emulator)";
        ASSERT_EQ(rc, 0);
    }

    // Sends one byte to the group and waits up to 300 ms for it. The byte is read off the queue,
    // so a later call cannot succeed on an old datagram. The port has to match the one the
    // receiver is bound to.
    static bool arrives(int receiver, int sender)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(kGroup);
        to.sin_port = htons(40020);
        if (sendto(sender, "m", 1, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) != 1)
            return false;
        pollfd p{receiver, POLLIN, 0};
        if (poll(&p, 1, 300) != 1)
            return false;
        char byte;
        return recv(receiver, &byte, 1, 0) == 1 && byte == 'm';
    }
};

TEST_F(SockMulticast, JoinedGroupReceivesUntilLeft)
{
    // Bound to the group address itself, so only datagrams sent to that group reach this socket.
    Fd receiver(sock_create_udp(kGroup, 40020));
    Fd sender(sock_create_udp(0, 0));
    ASSERT_GE(receiver.fd, 0);
    ASSERT_GE(sender.fd, 0);
    // Without an interface the namespace has no route for the group.
    EXPECT_FALSE(arrives(receiver.fd, sender.fd));
    choose_loopback(sender.fd);
    if (IsSkipped() || HasFatalFailure())
        return;

    // The sender has an outgoing interface now, so what still keeps the datagram away is the
    // missing membership.
    EXPECT_FALSE(arrives(receiver.fd, sender.fd));
    // Interface before group, both in network order.
    ASSERT_EQ(sock_mcast_group(receiver.fd, htonl(kLoopback), htonl(kGroup)), 0);
    EXPECT_TRUE(arrives(receiver.fd, sender.fd));
    // The kernel refuses a second join of the same group on the same interface, and the first
    // membership stays in place for the leave below.
    EXPECT_EQ(sock_mcast_group(receiver.fd, htonl(kLoopback), htonl(kGroup)), -1);
    EXPECT_EQ(errno, EADDRINUSE);

    ASSERT_EQ(sock_mcast_leave_group(receiver.fd, htonl(kLoopback), htonl(kGroup)), 0);
    EXPECT_FALSE(arrives(receiver.fd, sender.fd));
    EXPECT_EQ(sock_mcast_leave_group(receiver.fd, htonl(kLoopback), htonl(kGroup)), -1);
}

TEST_F(SockMulticast, OutgoingInterfaceIsTheGivenAddress)
{
    Fd s(sock_create_udp(0, 0));
    ASSERT_GE(s.fd, 0);
    choose_loopback(s.fd);
    if (IsSkipped() || HasFatalFailure())
        return;
    in_addr chosen{};
    socklen_t length = sizeof chosen;
    ASSERT_EQ(getsockopt(s.fd, IPPROTO_IP, IP_MULTICAST_IF, &chosen, &length), 0);
    EXPECT_EQ(chosen.s_addr, htonl(kLoopback));
    EXPECT_EQ(sock_mcast_if(-1, htonl(kLoopback)), -1);
}

TEST_F(SockMulticast, TimeToLiveTakesOnlyTheLowByte)
{
    Fd s(sock_create_udp(0, 0));
    ASSERT_GE(s.fd, 0);
    // 300 is 0x12C and its low byte 0x2C is 44, the value read back.
    EXPECT_EQ(sock_mcast_ttl(s.fd, 300), 0);
    EXPECT_EQ(int_option(s.fd, IPPROTO_IP, IP_MULTICAST_TTL), 44);
    EXPECT_EQ(sock_mcast_ttl(s.fd, 7), 0);
    EXPECT_EQ(int_option(s.fd, IPPROTO_IP, IP_MULTICAST_TTL), 7);
    EXPECT_EQ(sock_mcast_ttl(-1, 7), -1);
}

TEST(SockRaw, BoundToTheInterfaceAndProtocol)
{
    Fd s(sock_create_raw(kArp, "lo"));
    ASSERT_GE(s.fd, 0);
    // A packet socket reports its binding as sockaddr_ll, with the protocol in network order and
    // the interface as an index instead of a name.
    sockaddr_ll link{};
    socklen_t length = sizeof link;
    ASSERT_EQ(getsockname(s.fd, reinterpret_cast<sockaddr *>(&link), &length), 0);
    EXPECT_EQ(link.sll_family, AF_PACKET);
    EXPECT_EQ(link.sll_protocol, htons(kArp));
    EXPECT_EQ(link.sll_ifindex, static_cast<int>(if_nametoindex("lo")));
    EXPECT_EQ(socket_type(s.fd), SOCK_RAW);
}

TEST(SockRaw, UnknownInterfaceClosesItsSocket)
{
    // Both streams are captured because an unknown or null interface must fail without printing on
    // either.
    StdoutCapture out;
    StdoutCapture err(STDERR_FILENO);
    int free_before = lowest_free_fd();
    EXPECT_EQ(sock_create_raw(kArp, "no-such-if0"), -1);
    EXPECT_EQ(sock_create_raw(kArp, nullptr), -1);
    EXPECT_EQ(lowest_free_fd(), free_before);
    EXPECT_EQ(err.stop(), "");
    EXPECT_EQ(out.stop(), "");
}

TEST(SockRaw, BindToDeviceRefusesBadArguments)
{
    // Opened directly and not through sock_create_raw, so that the binding is left to the calls
    // under test.
    Fd s(socket(AF_PACKET, SOCK_RAW, htons(kArp)));
    ASSERT_GE(s.fd, 0);
    EXPECT_EQ(sock_bind_to_device(s.fd, kArp, nullptr), -1);
    EXPECT_EQ(sock_bind_to_device(-1, kArp, "lo"), -1);
    EXPECT_EQ(sock_bind_to_device(s.fd, kArp, "no-such-if0"), -1);
    // A name as long as the request's field is cut, not read past.
    EXPECT_EQ(sock_bind_to_device(s.fd, kArp, "lo-and-a-much-longer-name"), -1);
    // Comes last to show that the same socket can be bound, so the refusals above were due to the
    // arguments.
    EXPECT_EQ(sock_bind_to_device(s.fd, kArp, "lo"), 0);
}

} // namespace
