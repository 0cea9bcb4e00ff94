// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The netlink operations on real netlink sockets. The bus protocol has no
// server on a development machine, but the user-socket protocol routes
// unicasts and multicasts between user sockets the same way, so the real
// send and receive operations are exercised on descriptors of that protocol.
#include <gtest/gtest.h>

#include <errno.h>
#include <linux/netlink.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "busline/busline.h"
#include "busline/msg/msg_internal.h"
#include "tests/busline/wire_fixture.h"
#include "tests/fixtures/capture_stdout.h"
#include "tests/fixtures/error_codes.h"

using testkit::BusCode;

namespace {

using testkit::StdoutCapture;
using wiretest::WireBuf;
using wiretest::without_lines;

// Owns one descriptor of the user-socket protocol and closes it when it goes out of scope, which
// also frees its port id for the next test. The constructor does not report failure: fd() is then
// -1, so a user has to check it or let the following bind fail.
class Socket {
public:
    Socket() : fd_(socket(AF_NETLINK, SOCK_DGRAM, NETLINK_USERSOCK)) {}
    ~Socket()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    // A copy would close the same descriptor a second time, perhaps after the number had been
    // given to another socket.
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Port ids are unique per protocol within a network namespace, so two copies of this test running
// side by side in one namespace would collide in SetUp.
constexpr uint32_t kSenderPort = 7001;
constexpr uint32_t kReceiverPort = 7002;

class NetlinkTransport : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GE(sender.fd(), 0) << strerror(errno);
        ASSERT_GE(receiver.fd(), 0) << strerror(errno);
        ASSERT_EQ(network_bind(sender.fd(), kSenderPort, 0), 0);
        ASSERT_EQ(network_bind(receiver.fd(), kReceiverPort, 0), 0);
        // Without this, network_receive on an empty queue would block and hang the test instead of
        // returning -1.
        ASSERT_EQ(network_set_nonblocking(receiver.fd()), 0);
    }

    // Takes one datagram as it came off the wire.
    std::vector<uint8_t> raw_receive(int fd, uint32_t *from = nullptr)
    {
        // Larger than the biggest datagram a test sends, 8232 bytes, so recvfrom cuts nothing and
        // the size is the one on the wire.
        std::vector<uint8_t> bytes(DMS_MSG_MAX_SIZE + 64);
        struct sockaddr_nl src = {};
        socklen_t src_len = sizeof src;
        // MSG_DONTWAIT is needed because the member socket in the probe test is left blocking, and
        // that test expects its queue to be empty at the end.
        const ssize_t n = recvfrom(fd, bytes.data(), bytes.size(), MSG_DONTWAIT,
                                   reinterpret_cast<struct sockaddr *>(&src), &src_len);
        // A failed receive becomes an empty vector, which the tests read as "nothing arrived"; the
        // source port is then reported as 0.
        bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
        if (from != nullptr)
            *from = src.nl_pid;
        return bytes;
    }

    // Goes round network_send, so a test can put any length it likes in the header. A failed
    // assertion here ends only this helper, not the calling test.
    void raw_send(int fd, const std::vector<uint8_t> &bytes, uint32_t to)
    {
        struct sockaddr_nl dst = {};
        dst.nl_family = AF_NETLINK;
        dst.nl_pid = to;
        ASSERT_EQ(sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<struct sockaddr *>(&dst), sizeof dst),
                  static_cast<ssize_t>(bytes.size()));
    }

    Socket sender;
    Socket receiver;
};

TEST_F(NetlinkTransport, DatagramIsHeaderMessageAndAlignment)
{
    struct Case {
        uint32_t msg_len;
        size_t datagram_len;
    };
    // The datagram is the 16-byte header plus the message, rounded up to a multiple of 4: 16 + 25
    // = 41 gives 44, while 16 + 24 = 40 needs no padding.
    for (const Case c : {Case{24, 40}, Case{25, 44}, Case{27, 44}, Case{28, 44}, Case{8216, 8232}}) {
        WireBuf buf;
        memset(buf.room, 0xCC, sizeof buf.room); // stale header bytes must not leak out
        for (uint32_t i = 0; i < c.msg_len; i++)
            buf.msg[i] = static_cast<uint8_t>(i * 7 + 1);
        // The last argument differs from the sender's port on purpose: it must turn up in the
        // header, while the source address, which the kernel fills in, must still say kSenderPort.
        ASSERT_EQ(network_send(sender.fd(), buf.msg, c.msg_len, kReceiverPort, 0, 0x01020304), 0);

        uint32_t from = 0;
        const std::vector<uint8_t> got = raw_receive(receiver.fd(), &from);
        ASSERT_EQ(got.size(), c.datagram_len) << "message of " << c.msg_len;
        EXPECT_EQ(from, kSenderPort);
        // The length field counts the message alone, low byte first: 8216 is 0x2018, so 0x18 then
        // 0x20. The layout expected here is that of a little-endian machine.
        const uint8_t header[16] = {static_cast<uint8_t>(c.msg_len),
                                    static_cast<uint8_t>(c.msg_len >> 8),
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
                                    0x04,
                                    0x03,
                                    0x02,
                                    0x01};
        EXPECT_EQ(memcmp(got.data(), header, 16), 0);
        EXPECT_EQ(memcmp(got.data() + 16, buf.msg, c.msg_len), 0);
        // For a message of 25 this checks bytes 41 to 43; for 24 or 28 there is no padding and the
        // loop does not run.
        for (size_t i = 16 + c.msg_len; i < got.size(); i++)
            EXPECT_EQ(got[i], 0) << "alignment byte " << i;
    }
}

TEST_F(NetlinkTransport, ProbeReachesTheMembersOfItsGroup)
{
    Socket member;
    // The mask 0x4 is bit 2, the same bit that the send below computes from DMS_MID_PROBE; if the
    // two differed, the member would hear nothing.
    ASSERT_EQ(network_bind(member.fd(), 7003, 0x4), 0);
    WireBuf buf;
    ASSERT_EQ(BusCode{dms_pack_msg(buf.msg, 100, DMS_MID_PROBE, nullptr, 0, 0)}, 0);

    // This protocol has no kernel socket at port 0, so the send itself is
    // refused after the members got their copy; the bus router takes it.
    StdoutCapture out;
    EXPECT_EQ(network_send(sender.fd(), buf.msg, 24, 0, 1u << (DMS_MID_PROBE - 1), 100), -1);
    EXPECT_EQ(without_lines(out.stop()),
              std::string("[network_send()]:[N]: sendto error: ") + strerror(ECONNREFUSED) + "\n");

    uint32_t from = 0;
    const std::vector<uint8_t> got = raw_receive(member.fd(), &from);
    ASSERT_EQ(got.size(), 40u);
    EXPECT_EQ(from, kSenderPort);
    // 0x18 is the message length, 24, and 0x64 is the 100 passed as the last argument of
    // network_send.
    const uint8_t header[16] = {0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x64, 0, 0, 0};
    EXPECT_EQ(memcmp(got.data(), header, 16), 0);
    EXPECT_EQ(memcmp(got.data() + 16, buf.msg, 24), 0);
    EXPECT_TRUE(raw_receive(receiver.fd()).empty()) << "not a member";

    // A member that multicasts does not get its own copy.
    StdoutCapture quiet;
    EXPECT_EQ(network_send(member.fd(), buf.msg, 24, 0, 0x4, 100), -1);
    quiet.stop();
    EXPECT_TRUE(raw_receive(member.fd()).empty());
}

TEST_F(NetlinkTransport, ReceiveStripsTheHeader)
{
    WireBuf out_buf;
    ASSERT_EQ(BusCode{dms_pack_msg(out_buf.msg, 9, 50, "abcde", 5, 10)}, 0);
    // 29 is the 24-byte message header plus the 5 bytes of "abcde". On the wire it takes 48 bytes,
    // yet the receiver must report 29, without header or padding.
    ASSERT_EQ(network_send(sender.fd(), out_buf.msg, 29, kReceiverPort, 0, 9), 0);

    WireBuf in;
    // A non-zero fill, so that the zero expected at in.msg[29] cannot be a leftover.
    in.fill(0xEE);
    uint32_t len = 0;
    uint32_t from = 0;
    ASSERT_EQ(network_receive(receiver.fd(), in.msg, DMS_MSG_MAX_SIZE, &len, &from), 0);
    EXPECT_EQ(len, 29u);
    EXPECT_EQ(from, kSenderPort);
    EXPECT_EQ(memcmp(in.msg, out_buf.msg, 29), 0);
    EXPECT_EQ(in.msg[29], 0) << "receive area zeroed first";
    EXPECT_EQ(BusCode{dms_msg_sanity_check(reinterpret_cast<dms_msg_hdr *>(in.msg), len)}, 0);
}

TEST_F(NetlinkTransport, ReceiveChecksTheDatagramLength)
{
    // 44 is 16 + 25 rounded up to a multiple of 4, so this length and the 25 in the header agree.
    std::vector<uint8_t> datagram(44, 0);
    datagram[0] = 25; // message length only, as the bus counts it
    raw_send(sender.fd(), datagram, kReceiverPort);
    WireBuf in;
    uint32_t len = 0;
    uint32_t from = 0;
    EXPECT_EQ(network_receive(receiver.fd(), in.msg, DMS_MSG_MAX_SIZE, &len, &from), 0);
    EXPECT_EQ(len, 25u);

    // Plain netlink counts the header in nlmsg_len; the bus does not.
    std::vector<uint8_t> plain(40, 0);
    // Read the bus's way, 40 would need a datagram of 16 + 40 = 56 bytes, but only 40 arrive, so
    // the receive must fail.
    plain[0] = 40;
    raw_send(sender.fd(), plain, kReceiverPort);
    // The receive succeeded, so errno would still hold whatever came before.
    errno = EAGAIN;
    StdoutCapture out;
    // "Bad message" in the output shows that network_receive sets errno itself; with the EAGAIN
    // left in place, the text would be that of an empty queue.
    EXPECT_EQ(network_receive(receiver.fd(), in.msg, DMS_MSG_MAX_SIZE, &len, &from), -1);
    EXPECT_EQ(without_lines(out.stop()),
              "[network_receive()]:[N]: recv_len != NLMSG_SPACE(*recv_buflen): Bad message\n");
}

TEST_F(NetlinkTransport, OversizedDatagramIsCutAndReportedInFull)
{
    WireBuf big;
    // Packs only the 24-byte header, with no payload; the 8192 payload bytes are filled in by
    // hand, and network_send takes the total length from its own argument.
    ASSERT_EQ(BusCode{dms_pack_msg(big.msg, 9, 50, big.guard, 0, 10)}, 0);
    memset(big.msg + 24, 0x5A, 8192);
    ASSERT_EQ(network_send(sender.fd(), big.msg, DMS_MSG_MAX_SIZE, kReceiverPort, 0, 9), 0);

    WireBuf in;
    in.fill(0xEE);
    uint32_t len = 0;
    uint32_t from = 0;
    // A cut datagram still returns 0, so a caller has to compare len with the maxlen it passed
    // before using the message.
    ASSERT_EQ(network_receive(receiver.fd(), in.msg, 100, &len, &from), 0);
    EXPECT_EQ(len, DMS_MSG_MAX_SIZE) << "more than maxlen: the caller refuses it";
    EXPECT_EQ(in.msg[99], 0x5A);
    EXPECT_EQ(in.msg[100], 0xEE) << "nothing stored beyond maxlen";
}

TEST_F(NetlinkTransport, EmptyNonBlockingQueueIsSilent)
{
    WireBuf in;
    uint32_t len = 0;
    uint32_t from = 0;
    StdoutCapture out;
    // An empty queue is the normal end of a read loop, so it returns -1 like an error but prints
    // nothing, unlike the length mismatch above.
    EXPECT_EQ(network_receive(receiver.fd(), in.msg, DMS_MSG_MAX_SIZE, &len, &from), -1);
    EXPECT_EQ(out.stop(), "");
}

TEST_F(NetlinkTransport, UnicastToMissingPortIsRefused)
{
    WireBuf buf;
    StdoutCapture out;
    // Nothing is bound to 7999. The kernel delivers netlink unicasts within the sendto call, so
    // the sender learns of the missing peer at once.
    EXPECT_EQ(network_send(sender.fd(), buf.msg, 24, 7999, 0, 1), -1);
    EXPECT_EQ(without_lines(out.stop()), "[network_send()]:[N]: sendto error: Connection refused\n");
}

TEST_F(NetlinkTransport, BindingAPortInUseFails)
{
    Socket other;
    StdoutCapture out;
    // The fixture's receiver already holds this port, so the bind must fail with EADDRINUSE rather
    // than take the port over.
    EXPECT_EQ(network_bind(other.fd(), kReceiverPort, 0), -1);
    EXPECT_EQ(without_lines(out.stop()), std::string("[network_bind()]:[N]: bind: ") + strerror(EADDRINUSE) + "\n");
}

} // namespace
