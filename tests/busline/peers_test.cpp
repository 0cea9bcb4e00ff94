// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Peers that die, stall or read slowly: what a sender sees and what the
// other listeners still get.
#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "busline/busline.h"
#include "internal/rate_limit.h"
#include "tests/busline/bus_fixture.h"
#include "tests/busline/bus_lines.h"
#include "tests/fixtures/capture_stdout.h"
#include "tests/fixtures/error_codes.h"

using testkit::BusCode;

using bustest::Agent;
using bustest::bus_lines;
using testkit::StdoutCapture;

namespace {

constexpr uint32_t kSender = 1200;
constexpr uint32_t kMid = 100;

long long now_us()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

class Peers : public ::testing::Test {
protected:
    void SetUp() override
    {
        h = dms_create_handler(kSender);
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override { dms_destroy_handler(h); }

    // Waits until h lists exactly these neighbors.
    bool knows(const std::string &expected)
    {
        return bustest::pump_until(
            h, [&] { return bustest::neighbors_text(bustest::neighbors_of(h)) == expected; }, 3000);
    }

    dms_handler *h = nullptr;
};

// A listener killed with SIGKILL says no goodbye. The next fan-out reports
// the kernel's error for it, still reaches the others and drops the dead
// record; a later unicast to its id fails the same way.
TEST_F(Peers, KilledListener)
{
    Agent live(1201, {kMid});
    Agent dead(1202, {kMid});
    ASSERT_TRUE(knows("1201:1,2,3,100;1202:1,2,3,100"));
    dead.kill_hard();

    StdoutCapture out;
    EXPECT_EQ(BusCode{dms_send(h, kMid, "after", 5)}, DMS_ERR_FAILED);
    EXPECT_EQ(bus_lines(out.stop()), (std::vector<std::string>{"network_send: sendto error: Connection refused\n",
                                                               "dms_send: msg mid(100) mlen(5) send failed\n"}));
    EXPECT_TRUE(testkit::wait_until([&] { return live.ask_int("count 100") == 1; }, 2000));
    EXPECT_EQ(bustest::neighbors_text(bustest::neighbors_of(h)), "1201:1,2,3,100");

    StdoutCapture direct;
    EXPECT_EQ(BusCode{dms_sendto(h, h->fd, kMid, "x", 1, 1202)}, DMS_ERR_FAILED);
    EXPECT_EQ(bus_lines(direct.stop()), (std::vector<std::string>{"network_send: sendto error: Connection refused\n",
                                                                  "dms_sendto: msg mid(100) mlen(1) send failed\n"}));
    EXPECT_EQ(BusCode{dms_send(h, kMid, "again", 5)}, 0);
    EXPECT_TRUE(testkit::wait_until([&] { return live.ask_int("count 100") == 2; }, 2000));
}

// A listener that never reads: once its buffer is full every send to it
// fails with the kernel's error after at most the 10 ms send timeout, its
// record stays (it is alive), and everything else the sender sends arrives.
TEST_F(Peers, ListenerThatNeverReads)
{
    Agent live(1203, {kMid, kMid + 1});
    testkit::SyncPipe ready;
    testkit::ChildProcess stuck = testkit::ChildProcess::fork_fn([&ready] {
        dms_handler *mine = dms_create_handler(1204);
        if (!mine || dms_attach_event(mine, kMid, [](dms_handler *, void *, uint32_t, uint32_t) { return 0; }) != 0)
            return 1;
        ready.signal();
        pause();
        return 0;
    });
    ASSERT_EQ(ready.wait(5000), 'r');
    ASSERT_TRUE(knows("1203:1,2,3,100,101;1204:1,2,3,100"));

    constexpr int kSends = 60;
    std::vector<uint8_t> payload(DMS_MSG_MAX_DATA, 0x42);
    int failed = 0;
    long long slowest_us = 0;
    StdoutCapture out;
    for (int i = 0; i < kSends; i++) {
        const long long start = now_us();
        if (dms_send(h, kMid, payload.data(), payload.size()) != 0)
            failed++;
        slowest_us = std::max(slowest_us, now_us() - start);
        EXPECT_EQ(BusCode{dms_sendto(h, h->fd, kMid + 1, "side", 4, 1203)}, 0) << i;
        // The listener that reads takes each round before the next, so only
        // the stuck one's buffer fills. A reader merely slower than this loop
        // could fill its own too, and where the kernel counts the send
        // time-out in 10 ms jiffies (HZ=100) a send to it may give up at once.
        ASSERT_TRUE(testkit::wait_until([&] { return live.ask_int("count 101") == i + 1; }, 5000))
            << i << ": " << live.ask("count 101");
    }
    const std::vector<std::string> lines = bus_lines(out.stop());
    ASSERT_GT(failed, 0) << "the stuck listener's buffer never filled";
    // Two lines per failure, up to the burst each diagnostic site may print.
    ASSERT_EQ(lines.size(), 2u * std::min(static_cast<unsigned>(failed), corekit::kDiagBurst));
    EXPECT_EQ(lines[0], "network_send: sendto error: Resource temporarily unavailable\n");
    EXPECT_EQ(lines[1], "dms_send: msg mid(100) mlen(8192) send failed\n");
    // Not a speed goal: a send must not hang on a stuck peer. The timeout
    // is 10 ms; the margin covers an emulated machine under load.
    EXPECT_LT(slowest_us, 1000 * 1000) << "a send blocked for " << slowest_us << " us";
    EXPECT_EQ(bustest::neighbors_of(h).count(1204), 1u);
    EXPECT_TRUE(testkit::wait_until([&] { return live.ask_int("count 100") == kSends; }, 5000))
        << live.ask("count 100");
    EXPECT_EQ(live.ask_int("count 101"), kSends);
}

// A service that reads slowly still gets a burst of small messages whole:
// they fit the kernel router's buffer, and the host router waits for the
// reader where its short queue is full.
TEST_F(Peers, BurstToASlowReaderArrivesWhole)
{
    Agent slow(1205, {kMid});
    ASSERT_TRUE(knows("1205:1,2,3,100"));
    ASSERT_EQ(slow.ask_int("slow 1000"), 0);
    constexpr int kBurst = 50;
    int sent = 0;
    for (int i = 0; i < kBurst; i++) {
        if (dms_send(h, kMid, &i, sizeof i) == 0)
            sent++;
    }
    EXPECT_EQ(sent, kBurst);
    EXPECT_TRUE(testkit::wait_until([&] { return slow.ask_int("count 100") == kBurst; }, 5000))
        << slow.ask("count 100");
}

} // namespace
