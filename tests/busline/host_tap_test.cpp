// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The host router's tap as a monitor meets it: each datagram's copy before
// the datagram is delivered, then its outcome, errors included.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "busline/busline.h"
#include "busline/msg/msg_internal.h"
#include "busline/transport/tap_internal.h"
#include "busline/transport/transport_internal.h"
#include "tests/fixtures/error_codes.h"

using testkit::BusCode;

namespace {

const network_module &host = busline::host_network_module;

constexpr uint32_t kReceiverPort = 0x7100;
constexpr uint32_t kSenderPort = 0x7101;
constexpr uint32_t kMissingPort = 0x7102;
constexpr uint16_t kMid = 4100;

struct Buffer {
    alignas(8) uint8_t room[DMS_NL_HDR_LEN];
    uint8_t msg[DMS_MSG_MAX_SIZE];
    uint8_t tail[8];
};

// A monitor's listener under this process's name, and the one sender
// connection it takes.
class Monitor {
public:
    Monitor()
    {
        listener_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        const int n = snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1, DMS_HOST_TAP_NAME "%08x/%08x",
                               static_cast<unsigned>(geteuid()), static_cast<unsigned>(getpid()));
        const auto len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + static_cast<size_t>(n));
        EXPECT_EQ(bind(listener_, reinterpret_cast<struct sockaddr *>(&addr), len), 0);
        EXPECT_EQ(listen(listener_, 8), 0);
    }
    ~Monitor()
    {
        if (conn_ >= 0)
            close(conn_);
        close(listener_);
    }
    Monitor(const Monitor &) = delete;
    Monitor &operator=(const Monitor &) = delete;

    // The next record other than the first (seq 0), within 5 s.
    bool next(dms_tap_hdr *hdr, uint8_t *payload_byte)
    {
        if (conn_ < 0) {
            struct pollfd p = {listener_, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1)
                return false;
            conn_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        for (;;) {
            struct pollfd p = {conn_, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1)
                return false;
            static uint8_t buf[sizeof(dms_tap_hdr) + DMS_NL_HDR_LEN + DMS_MSG_MAX_SIZE];
            const ssize_t n = recv(conn_, buf, sizeof buf, 0);
            if (n < static_cast<ssize_t>(sizeof *hdr))
                return false;
            memcpy(hdr, buf, sizeof *hdr);
            if (hdr->seq == 0)
                continue;
            *payload_byte = hdr->len > 0 ? buf[sizeof *hdr + DMS_NL_HDR_LEN + DMS_MSG_HDR_LEN] : 0;
            return true;
        }
    }
    // The copy carrying payload byte `mark`, skipping others.
    bool copy_of(uint8_t mark, dms_tap_hdr *hdr)
    {
        uint8_t byte = 0;
        while (next(hdr, &byte)) {
            if (hdr->len > 0 && byte == mark)
                return true;
        }
        return false;
    }
    // The outcome of the copy with that seq, skipping others.
    bool outcome_of(uint32_t seq, dms_tap_hdr *hdr)
    {
        uint8_t byte = 0;
        while (next(hdr, &byte)) {
            if (hdr->len == 0 && hdr->seq == seq)
                return true;
        }
        return false;
    }

private:
    int listener_ = -1;
    int conn_ = -1;
};

void pack(Buffer *b, uint8_t mark, uint32_t to)
{
    memset(b, 0, sizeof *b);
    const uint8_t payload[4] = {mark, 0, 0, 0};
    ASSERT_EQ(BusCode{dms_pack_msg(b->msg, kSenderPort, kMid, payload, sizeof payload, to)}, 0);
}

TEST(HostTap, CopyReachesTheMonitorBeforeTheDatagramIsDelivered)
{
    Monitor monitor;
    const int receiver = host.init();
    const int sender = host.init();
    ASSERT_EQ(host.bind(receiver, kReceiverPort, 0), 0);
    ASSERT_EQ(host.bind(sender, kSenderPort, 0), 0);
    // Fill the receiver's queue: a send that finds it full fails at once.
    ASSERT_EQ(host.set_nonblocking(sender), 0);
    ASSERT_EQ(host.set_sndtimeo(sender, 0), 0);
    static Buffer b;
    pack(&b, 1, kReceiverPort);
    int queued = 0;
    while (queued < 1000 && host.send(sender, b.msg, DMS_MSG_LEN(4), kReceiverPort, 0, kSenderPort) == 0)
        queued++;
    ASSERT_LT(queued, 1000);
    usleep(250000); // a sender looks for new monitors every 200 ms

    // A blocking send now waits for room; its copy must not.
    ASSERT_EQ(fcntl(sender, F_SETFL, fcntl(sender, F_GETFL) & ~O_NONBLOCK), 0);
    std::atomic<bool> returned{false};
    std::atomic<int> rc{-2};
    std::thread blocked([&] {
        static Buffer waiting;
        pack(&waiting, 2, kReceiverPort);
        rc = host.send(sender, waiting.msg, DMS_MSG_LEN(4), kReceiverPort, 0, kSenderPort);
        returned = true;
    });
    dms_tap_hdr copy = {};
    const bool copied = monitor.copy_of(2, &copy);
    const bool was_waiting = !returned;
    // Room for it: one datagram read.
    static Buffer got;
    uint32_t len = 0;
    uint32_t from = 0;
    EXPECT_EQ(host.receive(receiver, got.msg, DMS_MSG_MAX_SIZE, &len, &from), 0);
    blocked.join();
    ASSERT_TRUE(copied) << "no copy while the send waited";
    EXPECT_TRUE(was_waiting) << "the copy came only after the send";
    EXPECT_EQ(copy.magic, DMS_TAP_MAGIC);
    EXPECT_EQ(copy.src_port, kSenderPort);
    EXPECT_EQ(copy.dst_port, kReceiverPort);
    EXPECT_EQ(copy.dst_groups, 0u);
    EXPECT_EQ(copy.len, busline::nl_datagram_len(DMS_MSG_LEN(4)));
    dms_tap_hdr outcome = {};
    ASSERT_TRUE(monitor.outcome_of(copy.seq, &outcome));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(outcome.result, 0);
    host.release(sender);
    host.release(receiver);
}

TEST(HostTap, FailedSendsOutcomeCarriesTheError)
{
    Monitor monitor;
    const int sender = host.init();
    ASSERT_EQ(host.bind(sender, kSenderPort, 0), 0);
    static Buffer b;
    pack(&b, 3, kMissingPort);
    usleep(250000);                     // a sender looks for new monitors every 200 ms
    testing::internal::CaptureStdout(); // the transport's own report of the failure
    EXPECT_NE(host.send(sender, b.msg, DMS_MSG_LEN(4), kMissingPort, 0, kSenderPort), 0);
    testing::internal::GetCapturedStdout();
    dms_tap_hdr copy = {};
    ASSERT_TRUE(monitor.copy_of(3, &copy));
    dms_tap_hdr outcome = {};
    ASSERT_TRUE(monitor.outcome_of(copy.seq, &outcome));
    EXPECT_EQ(outcome.result, ECONNREFUSED);
    EXPECT_EQ(outcome.dst_port, kMissingPort);
    host.release(sender);
}

// Every copy of the process gets a number of its own, the next one, from
// whichever thread it is sent; an outcome keeps its copy's.
TEST(TapHeader, CopiesAreNumberedInTurnAcrossThreads)
{
    const uint32_t first = busline::tap_header(1, 2, 0, 8, 0).seq;
    EXPECT_EQ(busline::tap_header(1, 2, 0, 8, 0).seq, first + 1);
    EXPECT_EQ(busline::tap_header(1, 2, 0, 0, first).seq, first);

    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    std::vector<std::vector<uint32_t>> seqs(kThreads);
    std::vector<std::thread> threads;
    for (auto &mine : seqs) {
        threads.emplace_back([&mine] {
            for (int i = 0; i < kEach; i++)
                mine.push_back(busline::tap_header(1, 2, 0, 8, 0).seq);
        });
    }
    for (auto &t : threads)
        t.join();
    std::vector<uint32_t> all;
    for (const auto &mine : seqs)
        all.insert(all.end(), mine.begin(), mine.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(all.front(), first + 2);
    EXPECT_EQ(all.back(), first + 1 + kThreads * kEach) << "a number was given twice or skipped";
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a number was given twice";
}

} // namespace
