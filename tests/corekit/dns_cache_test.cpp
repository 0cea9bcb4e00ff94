// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The bound on the resolver's entries: at the bound a new request frees the
// idle entry used least recently; entries with an attempt in flight stay,
// and when every entry has one a new request fails at once. The bound is
// lowered here (the build's is too large to fill in a test).
#include "corekit/dns/dns_internal.h"
#include "tests/corekit/dns_fixture.h"
#include "tests/fixtures/descriptors.h"

#include <gtest/gtest.h>

#include <sys/select.h>

#include <string>
#include <vector>

namespace {

using namespace dnstest;
using corekit::dns_detail::resolver;
using corekit::dns_detail::ResolverLock;

constexpr int kServer = 2;
constexpr size_t kLimit = 4;

class Cache : public ::testing::Test {
protected:
    void SetUp() override
    {
        start_process_resolver();
        dns_set_default_servers(nullptr, nullptr);
        ProviderServers::fail(false);
        ProviderServers::set(loopback(kServer));
        ResolverLock lock;
        saved_limit_ = resolver().entry_limit;
        resolver().entry_limit = kLimit;
    }
    void TearDown() override
    {
        ResolverLock lock;
        resolver().entry_limit = saved_limit_;
    }

    std::string name(int i)
    {
        // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict)
        // on a string literal + std::string temporary.
        std::string name = "n";
        name += std::to_string(i);
        name += ".";
        name += ::testing::UnitTest::GetInstance()->current_test_info()->name();
        name += ".test";
        return name;
    }

    static size_t entries()
    {
        ResolverLock lock;
        return resolver().entry_count;
    }

    // Resolves name to completion: an answer of two addresses, one handed out.
    void resolve(Recorder &rec, const std::string &host)
    {
        const size_t before = rec.size();
        rec.start(host.c_str());
        ASSERT_TRUE(rec.wait_count(before + 1));
        ASSERT_TRUE(rec.outcomes().back().ok) << host;
    }

    ScriptedServers servers_{{kServer}};
    size_t saved_limit_ = 0;
};

TEST_F(Cache, AtTheBoundTheIdleEntryUsedLeastRecentlyMakesRoom)
{
    servers_.set_script(kServer, answer_with({ip("10.5.0.1"), ip("10.5.0.2")}));
    Recorder rec;
    for (int i = 0; i < static_cast<int>(kLimit); ++i)
        resolve(rec, name(i));
    ASSERT_EQ(entries(), kLimit);
    // A cached hand-out is a use: entry 0 is now the most recent.
    const size_t before = rec.size();
    rec.start(name(0).c_str());
    ASSERT_EQ(rec.size(), before + 1);
    resolve(rec, name(kLimit));

    EXPECT_EQ(entries(), kLimit);
    EXPECT_EQ(rec.stop(name(1).c_str()), -1) << "the least recently used entry was freed";
    for (int kept : {0, 2, 3, static_cast<int>(kLimit)})
        EXPECT_EQ(rec.stop(name(kept).c_str()), 0) << name(kept);
}

TEST_F(Cache, EntriesInFlightStayAndWithoutAnIdleOneANewRequestFailsAtOnce)
{
    Recorder rec; // silent server: every attempt stays in flight
    for (int i = 0; i < static_cast<int>(kLimit); ++i)
        rec.start(name(i).c_str());
    ASSERT_EQ(entries(), kLimit);
    rec.start(name(kLimit).c_str());
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_FALSE(rec.outcomes()[0].ok);
    EXPECT_EQ(rec.outcomes()[0].code, DNS_ERR_NO_MEMORY);
    EXPECT_FALSE(rec.outcomes()[0].on_loop_thread);
    EXPECT_EQ(entries(), kLimit);

    // Once one is idle it makes room.
    ASSERT_EQ(rec.stop(name(2).c_str()), 0);
    rec.start(name(kLimit + 1).c_str());
    EXPECT_EQ(rec.size(), 1u);
    EXPECT_EQ(entries(), kLimit);
    EXPECT_EQ(rec.stop(name(2).c_str()), -1);
    for (int i : {0, 1, 3})
        EXPECT_EQ(rec.stop(name(i).c_str()), 0);
}

// Attempts in flight hold a socket each: the build's bound on them binds
// before the process runs out of descriptors the loop can watch, and what
// it refuses fails at once with the out-of-memory code, as at the entry
// bound, never with a socket that could not join the loop.
TEST_F(Cache, AttemptsInFlightAreBoundedBeforeDescriptorsRunOut)
{
    constexpr int kNames = 1100;
    size_t limit = 0;
    {
        ResolverLock lock;
        resolver().entry_limit = kNames; // every request gets an entry
        limit = resolver().attempt_limit;
    }
    ASSERT_LT(limit, static_cast<size_t>(kNames));
    const size_t descriptors_before = testkit::open_descriptors();
    Recorder rec; // silent server: every attempt stays in flight
    size_t most_open = 0;
    for (int i = 0; i < kNames; ++i) {
        rec.start(name(i).c_str());
        most_open = std::max(most_open, testkit::open_descriptors());
    }
    const std::vector<Outcome> outcomes = rec.outcomes();
    EXPECT_EQ(outcomes.size(), kNames - limit);
    for (const Outcome &outcome : outcomes)
        EXPECT_EQ(outcome.code, DNS_ERR_NO_MEMORY);
    EXPECT_LT(most_open, static_cast<size_t>(FD_SETSIZE) * 3 / 4);

    for (int i = 0; i < kNames; ++i)
        rec.free(name(i).c_str());
    // The attempts' sockets are closed and counted back: a new one starts.
    rec.start(name(kNames).c_str());
    EXPECT_EQ(rec.size(), outcomes.size()) << "a new attempt after the bound was freed";
    EXPECT_LE(testkit::open_descriptors(), descriptors_before + 1);
    rec.free(name(kNames).c_str());
}

} // namespace
