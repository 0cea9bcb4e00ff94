// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// A hostile process on the same bus: malformed, oversize and forged
// datagrams, multicasts to every group, advertisement spam from many ports
// and deletion notices naming others. The endpoint runs no callback for any
// of it, keeps its neighbor list within its bound, keeps the neighbors the
// hostile process names, and serves good messages afterwards.
#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <poll.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "busline/busline.h"
#include "busline/transport/transport_internal.h"
#include "tests/busline/bus_fixture.h"
#include "tests/fixtures/capture_stdout.h"
#include "tests/fixtures/error_codes.h"

using testkit::BusCode;

using bustest::RawPort;

namespace {

constexpr uint32_t kVictim = 1300;
constexpr uint32_t kFriend = 1301; // a neighbor the hostile process tries to remove
constexpr uint32_t kHostile = 1302;
constexpr uint32_t kMid = 100;
constexpr int kSpamPorts = 1000;
constexpr uint32_t kSpamPortBase = 20000;
constexpr uint32_t kMaxMids = DMS_MSG_MAX_DATA / 4;

std::vector<std::string> g_payloads;
int record_cb(dms_handler *, void *data, uint32_t len, uint32_t)
{
    g_payloads.emplace_back(static_cast<char *>(data), len);
    return 0;
}

bool on_host_router()
{
    return g_network_module.init == busline::host_network_module.init;
}

// Sends bytes as they are, bypassing the framing, to a bus port.
void send_unframed(int fd, const void *bytes, size_t len, uint32_t to)
{
    if (on_host_router()) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        char name[32];
        const int n = snprintf(name, sizeof name, "busline/p/%08x", to);
        memcpy(addr.sun_path + 1, name, static_cast<size_t>(n));
        sendto(fd, bytes, len, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&addr),
               static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<size_t>(n)));
        return;
    }
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_pid = to;
    sendto(fd, bytes, len, 0, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
}

// Sends message bytes in a proper netlink frame.
void send_framed(int fd, const std::vector<uint8_t> &msg, uint32_t to, uint32_t groups = 0)
{
    std::vector<uint8_t> wire(DMS_NL_HDR_LEN + msg.size() + 4, 0);
    std::copy(msg.begin(), msg.end(), wire.begin() + DMS_NL_HDR_LEN);
    g_network_module.send(fd, wire.data() + DMS_NL_HDR_LEN, static_cast<uint32_t>(msg.size()), to, groups, kHostile);
}

std::vector<uint8_t> bad_message(uint32_t mid, size_t byte, uint8_t flip)
{
    std::vector<uint8_t> msg = bustest::make_msg(kHostile, kVictim, mid, "hostile", 7);
    msg[byte] ^= flip;
    return msg;
}

// What the hostile process sends, by kind, and how often.
struct Kind {
    const char *name;
    int count;
};
const Kind kKinds[] = {
    {"shorter than a netlink header", 16},
    {"netlink length not the datagram's", 20},
    {"truncated bus message", 20},
    {"wrong length", 20},
    {"wrong magic", 20},
    {"wrong version", 20},
    {"bad CRC", 20},
    {"oversize 64 KiB", 5},
    {"multicast to each of 32 groups and to all", 33 * 3},
    {"advertisements from distinct ports", kSpamPorts},
    {"deletion notices naming another", 20},
    {"malformed advertisements", 20},
};

int hostile_main()
{
    const int fd = g_network_module.init();
    if (fd < 0 || g_network_module.bind(fd, kHostile, 0) != 0)
        return 1;
    // The friend's port cannot be taken over.
    const int thief = g_network_module.init();
    if (g_network_module.bind(thief, kFriend, 0) == 0)
        return 2;
    g_network_module.release(thief);

    for (size_t len = 0; len < DMS_NL_HDR_LEN; len++) {
        const uint8_t junk[DMS_NL_HDR_LEN] = {0x18, 0, 0, 0, 0xff};
        send_unframed(fd, junk, len, kVictim);
    }
    for (int i = 0; i < 20; i++) {
        std::vector<uint8_t> wire(DMS_NL_HDR_LEN + 44, 0);
        const uint32_t claimed = 40 + static_cast<uint32_t>(i) * 8; // the whole datagram, or more
        memcpy(wire.data(), &claimed, sizeof claimed);
        send_unframed(fd, wire.data(), wire.size(), kVictim);
    }
    for (int i = 0; i < 20; i++) {
        std::vector<uint8_t> msg = bustest::make_msg(kHostile, kVictim, kMid, "hostile", 7);
        msg.resize(static_cast<size_t>(i));
        send_framed(fd, msg, kVictim);
    }
    for (int i = 0; i < 20; i++)
        send_framed(fd, bad_message(kMid, offsetof(dms_msg_hdr, msg_len), static_cast<uint8_t>(i + 1)), kVictim);
    for (int i = 0; i < 20; i++)
        send_framed(fd, bad_message(kMid, static_cast<size_t>(i % 4), 0x10), kVictim);
    for (int i = 0; i < 20; i++)
        send_framed(fd, bad_message(kMid, offsetof(dms_msg_hdr, version) + i % 2, 0x02), kVictim);
    for (int i = 0; i < 20; i++)
        send_framed(fd, bad_message(kMid, DMS_MSG_HDR_LEN + static_cast<size_t>(i % 11), 0x01), kVictim);
    for (int i = 0; i < 5; i++) {
        std::vector<uint8_t> big(65520, 0x5A);
        dms_msg_build_header(reinterpret_cast<dms_msg_hdr *>(big.data()), kHostile, kVictim, kMid,
                             static_cast<uint16_t>(big.size() - DMS_MSG_LEN(0)));
        dms_msg_set_crc(reinterpret_cast<dms_msg_hdr *>(big.data()));
        send_framed(fd, big, kVictim);
    }
    // Bad messages, probes and deletion notices to every group: the victim is
    // in groups 1 to 3 only.
    for (uint32_t group = 0; group <= 32; group++) {
        const uint32_t mask = group == 32 ? 0xFFFFFFFFu : 1u << group;
        send_framed(fd, bad_message(kMid, DMS_MSG_HDR_LEN, 0x01), 0, mask);
        send_framed(fd, bustest::make_msg(kFriend, 0, DMS_MID_PROBE, nullptr, 0), 0, mask);
        send_framed(fd, bustest::make_msg(kFriend, 0, DMS_MID_DELETE, nullptr, 0), 0, mask);
    }
    // Each port says it listens for the largest list of mids and goes away.
    std::vector<uint32_t> mids(kMaxMids, kMid);
    for (int i = 0; i < kSpamPorts; i++) {
        // Bound explicitly: an unbound netlink socket takes the process id
        // as its port first, so closed ones would share one port.
        const int spam = g_network_module.init();
        if (spam < 0 || g_network_module.bind(spam, kSpamPortBase + static_cast<uint32_t>(i), 0) != 0)
            return 3;
        std::vector<uint8_t> msg = bustest::make_msg(0, kVictim, DMS_MID_ADVERTISE, mids.data(), kMaxMids * 4);
        std::vector<uint8_t> wire(DMS_NL_HDR_LEN + msg.size(), 0);
        memcpy(wire.data() + DMS_NL_HDR_LEN, msg.data(), msg.size());
        g_network_module.send(spam, wire.data() + DMS_NL_HDR_LEN, static_cast<uint32_t>(msg.size()), kVictim, 0,
                              kFriend);
        g_network_module.release(spam);
    }
    // Deletion notices whose header and netlink header name the friend.
    for (int i = 0; i < 20; i++)
        send_framed(fd, bustest::make_msg(kFriend, kVictim, DMS_MID_DELETE, nullptr, 0), kVictim);
    const uint8_t three[3] = {1, 2, 3};
    const uint32_t zero_mid[2] = {kMid, 0};
    for (int i = 0; i < 10; i++) {
        send_framed(fd, bustest::make_msg(kHostile, kVictim, DMS_MID_ADVERTISE, three, 3), kVictim);
        send_framed(fd, bustest::make_msg(kHostile, kVictim, DMS_MID_ADVERTISE, zero_mid, 8), kVictim);
    }
    g_network_module.release(fd);
    return 0;
}

TEST(Hostile, EndpointSurvivesAndServesAfterwards)
{
    g_payloads.clear(); // --gtest_repeat runs the case again in this process
    dms_handler *h = dms_create_handler(kVictim);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(BusCode{dms_attach_event(h, kMid, record_cb)}, 0);
    RawPort friend_port(kFriend);
    const uint32_t friend_mids[] = {kMid};
    ASSERT_EQ(friend_port.send_msg(DMS_MID_ADVERTISE, friend_mids, sizeof friend_mids, kVictim), 0);
    ASSERT_TRUE(bustest::pump_until(
        h, [&] { return h->neighbor_num == 1; }, 2000));

    std::map<int, int> results;
    testkit::SyncPipe done;
    testkit::StdoutCapture out;
    testkit::ChildProcess hostile = testkit::ChildProcess::fork_fn([&done] {
        const int rc = hostile_main();
        done.signal();
        return rc;
    });
    // Serve while the hostile process sends, then until the bus is quiet.
    bool finished = false;
    int quiet_rounds = 0;
    while (quiet_rounds < 40) {
        pollfd p[2] = {{h->fd, POLLIN, 0}, {done.read_fd(), POLLIN, 0}};
        if (poll(p, finished ? 1 : 2, 5) <= 0) {
            quiet_rounds += finished ? 1 : 0;
            continue;
        }
        if (!finished && (p[1].revents & POLLIN)) {
            finished = true;
            continue;
        }
        quiet_rounds = 0;
        results[dms_receive(h)]++;
    }
    const std::string lines = out.stop();
    EXPECT_EQ(hostile.wait(10000), 0);

    EXPECT_TRUE(g_payloads.empty()) << "a callback ran for a hostile message";
    EXPECT_LE(h->neighbor_num, DMS_NEIGHBOR_MAX);
    uint64_t mids_held = 0;
    for (const auto &[id, mids] : bustest::neighbors_of(h))
        mids_held += mids.size();
    EXPECT_LE(mids_held, static_cast<uint64_t>(DMS_NEIGHBOR_MAX) * kMaxMids);
    EXPECT_EQ(bustest::neighbors_of(h).count(kFriend), 1u) << "the hostile process removed a neighbor";

    int sent = 0;
    for (const Kind &k : kKinds)
        sent += k.count;
    printf("hostile process sent %d datagrams:\n", sent);
    for (const Kind &k : kKinds)
        printf("  %5d %s\n", k.count, k.name);
    printf("endpoint results (dms_receive code: count):");
    for (const auto &[code, count] : results)
        printf(" %s: %d", dms_status_name(code) ? dms_status_name(code) : std::to_string(code).c_str(), count);
    printf("\nneighbor records kept: %u of at most %u (mids held %llu), library lines printed: %zu\n", h->neighbor_num,
           DMS_NEIGHBOR_MAX, static_cast<unsigned long long>(mids_held),
           static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n')));

    // Good messages are still served, and the friend is still reached.
    for (int i = 0; i < 10; i++) {
        const std::string text = "good " + std::to_string(i);
        ASSERT_EQ(friend_port.send_msg(kMid, text.data(), text.size(), kVictim), 0);
    }
    ASSERT_TRUE(bustest::pump_until(
        h, [] { return g_payloads.size() == 10; }, 3000))
        << g_payloads.size();
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(g_payloads[static_cast<size_t>(i)], "good " + std::to_string(i));
    testkit::StdoutCapture quiet;
    EXPECT_EQ(BusCode{dms_sendto(h, h->fd, kMid, "back", 4, kFriend)}, 0);
    quiet.stop();
    bustest::Datagram got;
    bool answered = false;
    while (friend_port.receive(got, 500)) {
        if (got.header().mid == kMid)
            answered = got.payload() == std::vector<uint8_t>{'b', 'a', 'c', 'k'};
    }
    EXPECT_TRUE(answered);
    dms_destroy_handler(h);
}

} // namespace
