// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Servers that answer with garbage, loops, impossible lengths and floods:
// the resolver keeps working, reports what it must, and hands out only
// addresses that came in a reply to its own query.
#include "tests/corekit/dns_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>

namespace {

using namespace dnstest;

constexpr int kServer = 2;
constexpr int kForger = 66;
const uint32_t kEvil = ip("6.6.6.6");

class Hostile : public ::testing::Test {
protected:
    void SetUp() override
    {
        start_process_resolver();
        ProviderServers::set(loopback(kServer));
        // The built-in servers answer nothing here.
        servers_.set_script(kPrimaryHost, [](const Query &) { return std::vector<Datagram>{}; });
    }

    std::string name(const char *label)
    {
        return std::string(label) + "." + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".test";
    }

    // After the hostile part, the same resolver still resolves.
    void expect_still_working()
    {
        const uint32_t fine = ip("10.9.9.9");
        servers_.set_script(kServer, answer_with({fine}));
        Recorder rec;
        rec.start(name("afterwards").c_str());
        ASSERT_TRUE(rec.wait_count(1));
        EXPECT_TRUE(rec.outcomes()[0].ok);
        EXPECT_EQ(rec.outcomes()[0].ip, fine);
    }

    ScriptedServers servers_{{kServer, kPrimaryHost, kFallbackHost}};
};

std::vector<uint8_t> random_bytes(std::mt19937 &rng, size_t count)
{
    std::vector<uint8_t> out(count);
    for (uint8_t &byte : out)
        byte = static_cast<uint8_t>(rng());
    return out;
}

TEST_F(Hostile, MaximalGarbageWithTheRightIdEndsTheAttemptWithoutACrash)
{
    // Scripts run on the servers' thread: each draws its own noise.
    servers_.set_script(kServer, [](const Query &query) {
        std::mt19937 rng(query.id);
        // The largest UDP payload; the resolver reads its first 1512 bytes.
        std::vector<uint8_t> bytes = random_bytes(rng, 65507);
        bytes[0] = static_cast<uint8_t>(query.id >> 8);
        bytes[1] = static_cast<uint8_t>(query.id);
        bytes[2] &= 0x7F; // not a response
        return std::vector<Datagram>{{bytes}};
    });
    servers_.set_script(kFallbackHost, [](const Query &query) {
        std::mt19937 rng(query.id + 1u);
        std::vector<uint8_t> bytes = random_bytes(rng, 65507);
        bytes[0] = static_cast<uint8_t>(query.id >> 8);
        bytes[1] = static_cast<uint8_t>(query.id);
        bytes[2] = 0x81;
        bytes[3] = 0x80; // a successful response full of noise
        bytes[6] = 0xFF;
        bytes[7] = 0xFF; // claiming 65535 answers
        return std::vector<Datagram>{{bytes, 0, 53, 30}};
    });
    servers_.set_script(kPrimaryHost, answer_rcode(2));
    for (int round = 0; round < 20; ++round) {
        Recorder rec;
        rec.start(name(("garbage" + std::to_string(round)).c_str()).c_str());
        ASSERT_TRUE(rec.wait_count(1, 2500));
        // Either the noise held no address (1005) or whatever it held
        // came in the reply.
        const Outcome got = rec.outcomes()[0];
        if (!got.ok) {
            EXPECT_EQ(got.code, DNS_ERR_NO_ADDRESS);
        }
    }
    expect_still_working();
}

TEST_F(Hostile, PointerLoopsAndHugeLengthsStopTheWalkAtTheirRecord)
{
    servers_.set_script(kServer, [](const Query &query) {
        const uint16_t first_record = static_cast<uint16_t>(query.bytes.size());
        Reply reply(query);
        reply.record(pointer_to(first_record), 1, {10, 1, 1, 1}); // owner points at itself
        reply.record({0xC0 | 0x3F, 0xFF}, 1, {10, 1, 1, 2});      // points past the reply
        reply.record(pointer_to(12), 5, {0xC0, 12}, 0xFFFF);      // claims 64 KiB of data
        reply.a(kEvil);                                           // behind the break
        return std::vector<Datagram>{{reply.ancount(0xFFFF).bytes()}};
    });
    Recorder rec;
    const std::string qname = name("loops");
    rec.start(qname.c_str());
    ASSERT_TRUE(rec.wait_count(1));
    rec.start(qname.c_str());
    ASSERT_EQ(rec.size(), 2u);
    std::set<uint32_t> got;
    for (const Outcome &outcome : rec.outcomes())
        got.insert(outcome.ip);
    EXPECT_EQ(got, (std::set<uint32_t>{ip("10.1.1.1"), ip("10.1.1.2")}));
    expect_still_working();
}

TEST_F(Hostile, FloodsOfGuessedIdsAreIgnored)
{
    const uint32_t good = ip("10.2.2.2");
    servers_.set_script(kServer, [good](const Query &query) {
        std::vector<Datagram> flood;
        for (int delta = -400; delta <= 400; ++delta) {
            const uint16_t guessed = static_cast<uint16_t>((query.id + 60000 + delta) % 60000);
            const std::vector<uint8_t> forged = Reply(query).id(guessed).a(kEvil).bytes();
            flood.push_back({forged, loopback(kForger), 53}); // every ID, from a stranger
            flood.push_back({forged, 0, 1053});               // every ID, from the wrong port
            if (delta != 0)
                flood.push_back({forged}); // every other ID, from the server
        }
        flood.push_back({Reply(query).a(good).bytes(), 0, 53, 500});
        return flood;
    });
    Recorder rec;
    const std::string qname = name("flood");
    rec.start(qname.c_str());
    ASSERT_TRUE(rec.wait_count(1, 4000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_TRUE(rec.outcomes()[0].ok);
    EXPECT_EQ(rec.outcomes()[0].ip, good);
    // Nothing of the flood was cached: the next request asks again.
    rec.start(qname.c_str());
    EXPECT_EQ(rec.size(), 1u);
    expect_still_working();
}

} // namespace
