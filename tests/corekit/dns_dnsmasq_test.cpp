// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The resolver against a DNS server no one here wrote: Debian's dnsmasq,
// serving a small zone on 127.0.0.53 inside the test's namespace.
#include "tests/corekit/dns_fixture.h"
#include "tests/fixtures/dnsmasq.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace dnstest;

class AgainstDnsmasq : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        start_process_resolver();
        testkit::Dnsmasq::Options options;
        options.hosts = {
            "10.10.0.1 one.test",
            "10.10.1.1 three.test",
            "10.10.1.2 three.test",
            "10.10.1.3 three.test",
        };
        for (int i = 1; i <= 12; ++i)
            options.hosts.push_back("10.10.2." + std::to_string(i) + " twelve.test");
        options.args = {
            // A chain of two names before the addresses.
            "--cname=alias.test,middle.test",
            "--cname=middle.test,three.test",
            // Names under .test that are not in the zone do not exist.
            "--local=/test/",
        };
        server_ = new testkit::Dnsmasq(options);
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(server_->ready()) << server_->error();
        ProviderServers::set(ip("127.0.0.53"));
        // Only dnsmasq: no built-in servers.
        ASSERT_EQ(dns_set_default_servers(nullptr, ""), 0);
    }

    // Resolves name and takes every address the cache then hands out. A
    // hand-out arrives before dns_query_start returns; the first request
    // that gets none has used the cache up and started a new attempt, whose
    // answers (on the loop thread, maybe already in) are not counted.
    static std::set<uint32_t> resolve_all(const char *name, size_t *hand_outs = nullptr)
    {
        Recorder rec;
        rec.start(name);
        EXPECT_TRUE(rec.wait_count(1));
        for (;;) {
            const size_t before = rec.size();
            rec.start(name);
            const std::vector<Outcome> now = rec.outcomes();
            if (now.size() == before || now[before].on_loop_thread)
                break;
        }
        std::set<uint32_t> got;
        size_t oks = 0;
        const std::vector<Outcome> outcomes = rec.outcomes();
        for (size_t i = 0; i < outcomes.size(); ++i) {
            const bool counted = i == 0 || !outcomes[i].on_loop_thread;
            if (counted && outcomes[i].ok) {
                got.insert(outcomes[i].ip);
                ++oks;
            }
        }
        if (hand_outs)
            *hand_outs = oks;
        return got;
    }

    static testkit::Dnsmasq *server_;
};

testkit::Dnsmasq *AgainstDnsmasq::server_ = nullptr;

std::set<uint32_t> range(const char *prefix, int first, int last)
{
    std::set<uint32_t> out;
    for (int i = first; i <= last; ++i)
        out.insert(ip((prefix + std::to_string(i)).c_str()));
    return out;
}

TEST_F(AgainstDnsmasq, OneAndSeveralAddresses)
{
    EXPECT_EQ(resolve_all("one.test"), std::set<uint32_t>{ip("10.10.0.1")});
    EXPECT_EQ(resolve_all("three.test"), range("10.10.1.", 1, 3));
}

TEST_F(AgainstDnsmasq, ACnameChainEndsInTheTargetsAddresses)
{
    EXPECT_EQ(resolve_all("alias.test"), range("10.10.1.", 1, 3));
}

TEST_F(AgainstDnsmasq, MoreThanEightAddressesFillTheCacheWithEightDistinct)
{
    size_t hand_outs = 0;
    const std::set<uint32_t> got = resolve_all("twelve.test", &hand_outs);
    EXPECT_EQ(hand_outs, 8u);
    EXPECT_EQ(got.size(), 8u);
    for (uint32_t addr : got)
        EXPECT_EQ(range("10.10.2.", 1, 12).count(addr), 1u);
}

TEST_F(AgainstDnsmasq, AMissingNameFailsAsNotAnAnswer)
{
    Recorder rec;
    rec.start("missing.test");
    ASSERT_TRUE(rec.wait_count(1));
    EXPECT_FALSE(rec.outcomes()[0].ok);
    EXPECT_EQ(rec.outcomes()[0].code, DNS_ERR_NOT_ANSWER);
}

} // namespace
