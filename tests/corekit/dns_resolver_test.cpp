// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The resolver against scripted servers on 127.0.0.2, .3 (the provider's)
// and .10, .11 (the built-in ones), on the process-wide loop.
#include "tests/corekit/dns_fixture.h"
#include "tests/corekit/loop_fixture.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/descriptors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

using namespace dnstest;

// Host numbers that loopback() turns into server addresses. The order matters: kFirst is given to
// the provider first, so it gets an attempt's first packet and lowest ID, which the forged-ID test
// relies on.
constexpr int kFirst = 2;
constexpr int kSecond = 3;

// Gives each test its own four servers and a known provider. The resolver itself belongs to the
// process, so its entries can outlive a test; unique names and user values keep the tests apart.
class Resolver : public ::testing::Test {
protected:
    void SetUp() override
    {
        start_process_resolver();
        // Registration, the failure flag and the addresses are shared by the whole process, and
        // the test without a server changes all three. They are put back here so that the order of
        // the tests does not matter.
        register_get_dns_server_handle(ProviderServers::provide);
        ProviderServers::fail(false);
        ProviderServers::set(loopback(kFirst), loopback(kSecond));
    }

    // A name of this test's own, so entries of other tests stay apart.
    std::string name(const char *label)
    {
        // The test's name becomes one DNS label, so a test that calls this needs a name of at most
        // 63 characters; the resolver refuses a label of 64 with 1002. The whole name must also
        // stay under 128 characters.
        return std::string(label) + "." + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".test";
    }

    // Tests that script only some of these servers count on the others to note the query and stay
    // silent, which keeps the attempt open after the first replies.
    ScriptedServers servers_{{kFirst, kSecond, kPrimaryHost, kFallbackHost}};
};

// For checks that something does not happen, where there is no event to wait for, and for letting
// late replies reach the cache before the next request.
void pause_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Drops failures, order and duplicates. A test that must know whether an address was handed out
// twice has to check the number of outcomes as well.
std::set<uint32_t> addresses_of(const std::vector<Outcome> &outcomes)
{
    std::set<uint32_t> found;
    for (const Outcome &outcome : outcomes) {
        if (outcome.ok)
            found.insert(outcome.ip);
    }
    return found;
}

TEST_F(Resolver, UsableLiteralsAreReportedAtOnceAndThisNetworkLoopbackAndReservedOnesSentAsNames)
{
    struct Case {
        const char *text;
        bool literal;
    } cases[] = {
        {"1.2.3.4", true},  {"126.255.0.1", true}, {"128.0.0.1", true},  {"239.1.2.3", true},
        {"0.1.2.3", false}, {"127.0.0.1", false},  {"240.0.0.1", false}, {"255.255.255.255", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Recorder rec;
        EXPECT_EQ(rec.start(c.text), 0);
        if (c.literal) {
            ASSERT_EQ(rec.size(), 1u);
            const Outcome got = rec.outcomes()[0];
            EXPECT_TRUE(got.ok);
            EXPECT_EQ(got.ip, ip(c.text));
            EXPECT_FALSE(got.on_loop_thread);
        } else {
            EXPECT_TRUE(servers_.wait_queries(c.text, 4));
            EXPECT_EQ(rec.size(), 0u);
            EXPECT_EQ(rec.free(c.text), 0);
        }
    }
    pause_ms(50);
    for (const Case &c : cases) {
        if (c.literal) {
            EXPECT_TRUE(servers_.queries_for(c.text).empty()) << c.text;
        }
    }
}

TEST_F(Resolver, WithoutAServerEveryNameFailsAtOnceWithNoServer)
{
    struct Case {
        const char *what;
        bool registered;
        bool fails;
        uint32_t first;
    } cases[] = {
        {"no provider", false, false, loopback(kFirst)},
        {"provider fails", true, true, loopback(kFirst)},
        {"provider gives three zeros", true, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        register_get_dns_server_handle(c.registered ? ProviderServers::provide : nullptr);
        ProviderServers::fail(c.fails);
        ProviderServers::set(c.first);
        Recorder rec;
        rec.start(name("none").c_str());
        ASSERT_EQ(rec.size(), 1u);
        EXPECT_FALSE(rec.outcomes()[0].ok);
        EXPECT_EQ(rec.outcomes()[0].code, DNS_ERR_NO_SERVER);
    }
    pause_ms(50);
    EXPECT_TRUE(servers_.queries_for(name("none")).empty()) << "the built-in servers are not asked alone";
}

TEST_F(Resolver, MalformedRequestsFailAtOnceAsBadRequestsAndSendNothing)
{
    const std::string long_label(64, 'x');
    const std::string longest_label(63, 'x');
    const std::string long_name = std::string(120, 'a') + ".toolong"; // 128 characters
    const char *names[] = {
        "a..b.test", ".lead.test", "trail.test..", "/path/only", ".", "", nullptr,
    };
    std::vector<std::string> texts(std::begin(names), std::end(names) - 1);
    texts.push_back(long_label + ".test");
    texts.push_back(long_name);

    const size_t queries_before = servers_.queries().size();
    for (const std::string &text : texts) {
        SCOPED_TRACE(text);
        Recorder rec;
        rec.start(text.c_str());
        ASSERT_EQ(rec.size(), 1u);
        EXPECT_EQ(rec.outcomes()[0].code, DNS_ERR_BAD_REQUEST);
    }
    Recorder null_name;
    null_name.start(nullptr);
    Recorder null_callback;
    dns_query_start("fine.test", nullptr, Recorder::on_fail, &null_callback);
    for (Recorder *rec : {&null_name, &null_callback}) {
        ASSERT_EQ(rec->size(), 1u);
        EXPECT_EQ(rec->outcomes()[0].code, DNS_ERR_BAD_REQUEST);
    }
    dns_query_start(nullptr, Recorder::on_ok, nullptr, nullptr); // no callback to call
    pause_ms(50);
    EXPECT_EQ(servers_.queries().size(), queries_before);

    // The longest label, and one trailing dot, which is the same name.
    Recorder fine;
    const std::string good = longest_label + ".test";
    fine.start(good.c_str());
    EXPECT_TRUE(servers_.wait_queries(good, 4));
    Recorder dotted;
    dotted.start("fqdn.test.");
    EXPECT_TRUE(servers_.wait_queries("fqdn.test", 4));
    EXPECT_EQ(fine.size() + dotted.size(), 0u);
}

// The expected order is the provider's non-zero addresses as given, then the built-in servers not
// yet listed. In "gaps" the zeros are skipped and .11 comes first, so only .10 is added, making
// two packets instead of four.
TEST_F(Resolver, AnAttemptSendsToEachServerOnceFromOneSocketWithConsecutiveIds)
{
    struct Case {
        const char *label;
        std::vector<uint32_t> provider;
        std::vector<uint32_t> expected;
    } cases[] = {
        {"both",
         {loopback(kFirst), loopback(kSecond)},
         {loopback(kFirst), loopback(kSecond), loopback(kPrimaryHost), loopback(kFallbackHost)}},
        {"primary", {loopback(kPrimaryHost)}, {loopback(kPrimaryHost), loopback(kFallbackHost)}},
        {"gaps", {0, loopback(kFallbackHost), 0}, {loopback(kFallbackHost), loopback(kPrimaryHost)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        c.provider.size() == 1
            ? ProviderServers::set(c.provider[0])
            : ProviderServers::set(c.provider[0], c.provider[1], c.provider.size() > 2 ? c.provider[2] : 0);
        Recorder rec;
        const std::string qname = name(c.label);
        rec.start(qname.c_str());
        ASSERT_TRUE(servers_.wait_queries(qname, c.expected.size()));
        // The wait returns as soon as enough queries are in; the pause lets a surplus one arrive,
        // so that the size check below can catch a server asked twice.
        pause_ms(20);
        std::vector<Query> sent = servers_.queries_for(qname);
        // Servers are served in no particular order; IDs give the sending order.
        std::sort(sent.begin(), sent.end(), [](const Query &x, const Query &y) { return x.id < y.id; });
        ASSERT_EQ(sent.size(), c.expected.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].server, c.expected[i]);
            EXPECT_EQ(sent[i].client_port, sent[0].client_port) << "one socket per attempt";
            // IDs count up by one per packet and wrap at 60000: a first ID of 100 gives 100, 101,
            // 102, 103.
            EXPECT_EQ(sent[i].id, (sent[0].id + i) % 60000);
            // In a DNS header this is a plain query with only the recursion-desired bit set.
            EXPECT_EQ(sent[i].flags, 0x0100);
        }
    }
}

TEST_F(Resolver, RepliesMergeIntoOneSuccessAndACacheHandedOutOnceEach)
{
    const uint32_t a = ip("10.0.0.1"), b = ip("10.0.0.2"), c = ip("10.0.0.3");
    auto later = [](Script script, int delay_ms) {
        return [script, delay_ms](const Query &query) {
            std::vector<Datagram> out = script(query);
            out[0].delay_ms = delay_ms;
            return out;
        };
    };
    servers_.set_script(kFirst, answer_with({a, b}));
    servers_.set_script(kSecond, later(answer_with({b, c, b}), 30));
    servers_.set_script(kPrimaryHost, later(answer_with({}), 60));
    servers_.set_script(kFallbackHost, later(answer_with({0}), 90));

    Recorder rec;
    const std::string qname = name("merged");
    const size_t descriptors = testkit::open_descriptors();
    rec.start(qname.c_str());
    ASSERT_TRUE(rec.wait_count(1));
    pause_ms(300);
    EXPECT_EQ(testkit::open_descriptors(), descriptors) << "the last reply ended the attempt";
    std::vector<Outcome> got = rec.outcomes();
    ASSERT_EQ(got.size(), 1u) << "one success per attempt, no failure";
    EXPECT_TRUE(got[0].ok);
    EXPECT_TRUE(got[0].ip == a || got[0].ip == b);
    EXPECT_TRUE(got[0].on_loop_thread);

    // The other two come at once, on the caller's thread.
    rec.start(qname.c_str());
    rec.start(qname.c_str());
    got = rec.outcomes();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_FALSE(got[1].on_loop_thread);
    EXPECT_EQ(addresses_of(got), (std::set<uint32_t>{a, b, c}));

    // Each address is handed out once: the fourth request asks again.
    rec.start(qname.c_str());
    EXPECT_TRUE(servers_.wait_queries(qname, 8));
    ASSERT_TRUE(rec.wait_count(4));
    EXPECT_TRUE(rec.outcomes()[3].on_loop_thread) << "from a new attempt";
}

// The user value is part of an entry's key, and each Recorder passes itself as that value. The
// same name asked by two recorders therefore makes two attempts and eight queries.
TEST_F(Resolver, EachUserValueHasItsOwnEntryAndAttempt)
{
    servers_.set_script_all(answer_with({ip("10.1.0.1"), ip("10.1.0.2")}));
    Recorder one, two;
    const std::string qname = name("shared");
    one.start(qname.c_str());
    two.start(qname.c_str());
    ASSERT_TRUE(one.wait_count(1));
    ASSERT_TRUE(two.wait_count(1));
    // An answer can come before every server has noted its query.
    ASSERT_TRUE(servers_.wait_queries(qname, 8));
    const std::vector<Query> sent = servers_.queries_for(qname);
    ASSERT_EQ(sent.size(), 8u);
    // An attempt has one socket of its own, so two attempts show two client ports.
    EXPECT_NE(sent.front().client_port, sent.back().client_port);

    // The second address of one's cache does not go to two.
    pause_ms(100);
    one.start(qname.c_str());
    EXPECT_EQ(one.size(), 2u);
    EXPECT_EQ(two.size(), 1u);
}

TEST_F(Resolver, ChangedServersRestartTheAttemptDespiteTheCache)
{
    // Three addresses leave two in the cache after the first report, so the new attempt below
    // cannot be put down to an empty cache.
    servers_.set_script_all(answer_with({ip("10.2.0.1"), ip("10.2.0.2"), ip("10.2.0.3")}));
    Recorder rec;
    const std::string qname = name("moved");
    rec.start(qname.c_str());
    ASSERT_TRUE(rec.wait_count(1));
    pause_ms(100);

    // The same two servers in swapped order already count as a change.
    ProviderServers::set(loopback(kSecond), loopback(kFirst));
    rec.start(qname.c_str());
    EXPECT_TRUE(servers_.wait_queries(qname, 8));
    ASSERT_TRUE(rec.wait_count(2));
    EXPECT_TRUE(rec.outcomes()[1].on_loop_thread) << "no cached hand-out after the servers changed";
    // Unchanged servers again: the new cache hands out.
    pause_ms(100);
    rec.start(qname.c_str());
    EXPECT_EQ(rec.size(), 3u);
}

// Three requests share the time: one gets no reply, one gets an address from one server of four
// and so stays open, and one is stopped before anything arrives.
TEST_F(Resolver, SilentServersEndTheAttemptAtTheFifthTick)
{
    const std::string silent = name("silent");
    const std::string partial = name("partial");
    const std::string stopped = name("stopped");
    // Scripts outlive the test body on the servers' thread: copies only.
    servers_.set_script(kFirst, [partial](const Query &query) {
        // The stopped name gets no answer either, so what its recorder must be spared is the
        // time-out failure.
        if (query.qname != partial)
            return std::vector<Datagram>{};
        return answer_with({ip("10.3.0.1")})(query);
    });
    Recorder silent_rec, partial_rec, stopped_rec;
    // Read before the first request, so the measured wait cannot come out shorter than the real
    // one.
    const auto started = std::chrono::steady_clock::now();
    silent_rec.start(silent.c_str());
    partial_rec.start(partial.c_str());
    stopped_rec.start(stopped.c_str());
    EXPECT_EQ(stopped_rec.stop(stopped.c_str()), 0);

    ASSERT_TRUE(silent_rec.wait_count(1, 9000));
    const auto waited = std::chrono::steady_clock::now() - started;
    // Ticks come one second apart from the start and never early: the
    // fifth is 5 s in, the fourth would be 4 s in.
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
    const Outcome got = silent_rec.outcomes()[0];
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.code, DNS_ERR_TIMEOUT);
    EXPECT_TRUE(got.on_loop_thread);

    // The attempt with an address ended at the same tick without a word,
    // and the stopped one never reports.
    pause_ms(1500);
    ASSERT_EQ(partial_rec.size(), 1u);
    EXPECT_TRUE(partial_rec.outcomes()[0].ok);
    EXPECT_EQ(stopped_rec.size(), 0u);
}

// With standard input closed the attempt's socket would be descriptor 0,
// which the loop never watches: the reply would wait until the time-out.
TEST_F(Resolver, AnAttemptMadeWithStandardInputClosedGetsItsReply)
{
    const std::string host = name("stdin");
    servers_.set_script_all(answer_with({ip("10.4.0.1")}));
    // Declared before the recorder, so the recorder is destroyed first and standard input stays
    // closed for the whole life of the request. A new descriptor takes the lowest free number,
    // which is now 0.
    looptest::StandardInputClosed no_stdin;
    Recorder rec;
    rec.start(host.c_str());
    // Shorter than the 5 s time-out, so a reply noticed only at the time-out fails here.
    ASSERT_TRUE(rec.wait_count(1, 3000));
    EXPECT_TRUE(rec.outcomes()[0].ok);
    EXPECT_EQ(rec.outcomes()[0].ip, ip("10.4.0.1"));
    EXPECT_EQ(rec.free(host.c_str()), 0);
}

TEST_F(Resolver, AnAttemptWithoutAddressesReportsItsLastReply)
{
    auto empty = answer_with({});
    auto nxdomain = answer_rcode(3);
    // Returns the query's own flags, with the response bit clear: right server and right ID, but
    // not an answer.
    auto query_echo = [](const Query &query) { return std::vector<Datagram>{{Reply(query).flags(0x0100).bytes()}}; };
    // An 80 ms delay puts this server's reply behind the three immediate ones, which fixes which
    // reply is the last.
    auto last = [](Script script) {
        return [script](const Query &query) {
            std::vector<Datagram> out = script(query);
            out[0].delay_ms = 80;
            return out;
        };
    };
    // The middle rows mix the two kinds to show that the last reply decides, not the majority:
    // three NXDOMAIN replies followed by an empty one give DNS_ERR_NO_ADDRESS, and the reverse
    // gives DNS_ERR_NOT_ANSWER.
    struct Case {
        const char *label;
        Script others;
        Script last;
        int code;
    } cases[] = {
        {"all-nxdomain", nxdomain, last(nxdomain), DNS_ERR_NOT_ANSWER},
        {"last-empty", nxdomain, last(empty), DNS_ERR_NO_ADDRESS},
        {"last-nxdomain", empty, last(nxdomain), DNS_ERR_NOT_ANSWER},
        {"last-not-a-response", empty, last(query_echo), DNS_ERR_NOT_ANSWER},
        {"all-empty", empty, last(empty), DNS_ERR_NO_ADDRESS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        servers_.set_script(kFirst, c.others);
        servers_.set_script(kSecond, c.others);
        servers_.set_script(kPrimaryHost, c.others);
        servers_.set_script(kFallbackHost, c.last);
        Recorder rec;
        const std::string qname = name(c.label);
        rec.start(qname.c_str());
        // Well before the time-out: the last reply decides.
        ASSERT_TRUE(rec.wait_count(1, 2500));
        pause_ms(100);
        ASSERT_EQ(rec.size(), 1u);
        EXPECT_FALSE(rec.outcomes()[0].ok);
        EXPECT_EQ(rec.outcomes()[0].code, c.code);
    }
}

// A reply counts only if address, port and ID all match a packet still waiting for its answer. The
// other servers stay silent, so the attempt is still open when the second reply to the same packet
// arrives.
TEST_F(Resolver, OnlyTheServersOwnReplyToEachPacketCounts)
{
    const uint32_t good = ip("10.4.0.1");
    const uint32_t evil = ip("6.6.6.6");
    servers_.set_script(kFirst, [good, evil](const Query &query) {
        const std::vector<uint8_t> forged = Reply(query).a(evil).bytes();
        // The four wrong datagrams leave at once and the genuine one 20 ms later, so accepting any
        // of them would report the evil address first. The ID plus one is in use in this attempt,
        // but for the packet sent to kSecond, so it must not count when it comes from kFirst.
        return std::vector<Datagram>{
            {forged, 0, 5353},                               // wrong port
            {forged, loopback(99), 53},                      // wrong source
            {Reply(query).id(query.id ^ 1).a(evil).bytes()}, // wrong ID
            {Reply(query).id(query.id + 1).a(evil).bytes()}, // ID of another packet
            {Reply(query).a(good).bytes(), 0, 53, 20},       // the reply
            {forged, 0, 53, 20},                             // a second reply to the same packet
        };
    });
    Recorder rec;
    const std::string qname = name("spoofed");
    rec.start(qname.c_str());
    ASSERT_TRUE(rec.wait_count(1));
    pause_ms(200);
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_TRUE(rec.outcomes()[0].ok);
    EXPECT_EQ(rec.outcomes()[0].ip, good);

    // Only the one address was cached: the next request asks again.
    rec.start(qname.c_str());
    EXPECT_TRUE(servers_.wait_queries(qname, 8));
    ASSERT_TRUE(rec.wait_count(2));
    EXPECT_TRUE(rec.outcomes()[1].on_loop_thread);
    pause_ms(200);
    // The new attempt meets the same forgeries, so the evil address must be missing from both
    // rounds.
    EXPECT_EQ(addresses_of(rec.outcomes()), std::set<uint32_t>{good});
}

TEST_F(Resolver, StopKeepsTheCacheAndFreeDropsIt)
{
    // Only this server answers, so the attempt is still open when it is stopped. Of the three
    // addresses one is reported, one is handed out after the stop, and the third is left for free
    // to drop.
    servers_.set_script(kFirst, answer_with({ip("10.5.0.1"), ip("10.5.0.2"), ip("10.5.0.3")}));
    Recorder rec;
    const std::string qname = name("kept");
    rec.start(qname.c_str());
    ASSERT_TRUE(rec.wait_count(1));
    EXPECT_EQ(rec.stop(qname.c_str()), 0);
    rec.start(qname.c_str());
    EXPECT_EQ(rec.size(), 2u) << "handed out from the cache at once";

    EXPECT_EQ(rec.free(qname.c_str()), 0);
    // 0 means an entry was found and -1 that there was none, so the second free and the stop after
    // it both find nothing.
    EXPECT_EQ(rec.free(qname.c_str()), -1);
    EXPECT_EQ(rec.stop(qname.c_str()), -1);
    rec.start(qname.c_str());
    EXPECT_TRUE(servers_.wait_queries(qname, 8));
    ASSERT_TRUE(rec.wait_count(3));
    EXPECT_TRUE(rec.outcomes()[2].on_loop_thread) << "a new attempt, not the freed cache";

    Recorder other;
    EXPECT_EQ(other.stop(qname.c_str()), -1) << "another user value is another key";
    EXPECT_EQ(dns_query_stop(nullptr, Recorder::on_ok, Recorder::on_fail, &rec), -1);
    EXPECT_EQ(dns_query_free(nullptr, Recorder::on_ok, Recorder::on_fail, &rec), -1);
}

TEST_F(Resolver, CnameRecordsAndCompressionPointersAreSteppedOver)
{
    servers_.set_script(kFirst, [](const Query &query) {
        Reply reply(query);
        // Offset of the CNAME's data: the records begin where the query's bytes end, and 12 bytes
        // come first, namely the owner pointer (2), type (2), class (2), TTL (4) and length (2). A
        // 40-byte query puts it at 52.
        const uint16_t cname_rdata_at = static_cast<uint16_t>(query.bytes.size() + 12);
        reply.record(pointer_to(12), 5, wire_name("target.test"));
        // The owner is a pointer into the data of the record before it, and the next record spells
        // the same name out. Both addresses must be found, though neither owner is the name that
        // was asked for.
        reply.record(pointer_to(cname_rdata_at), 1, {10, 6, 0, 1});
        reply.record(wire_name("target.test"), 1, {10, 6, 0, 2});
        return std::vector<Datagram>{{reply.bytes()}};
    });
    Recorder rec;
    const std::string qname = name("alias");
    rec.start(qname.c_str());
    ASSERT_TRUE(rec.wait_count(1));
    rec.start(qname.c_str());
    ASSERT_EQ(rec.size(), 2u);
    EXPECT_EQ(addresses_of(rec.outcomes()), (std::set<uint32_t>{ip("10.6.0.1"), ip("10.6.0.2")}));
}

TEST_F(Resolver, CutAndGarbledRepliesGiveWhatCameBeforeTheBreak)
{
    auto cut = [](const Query &query) {
        std::vector<uint8_t> bytes = Reply(query).a(ip("10.7.0.1")).a(ip("10.7.0.2")).a(ip("10.7.0.3")).bytes();
        // The nine bytes are the address (4), its length (2) and three of the four TTL bytes. The
        // header still promises three records, so the walk has to notice the end by itself.
        bytes.resize(bytes.size() - 9); // the third record loses its fixed fields
        return std::vector<Datagram>{{bytes}};
    };
    auto huge = [](const Query &query) {
        Reply reply(query);
        // The second record carries two bytes but claims 65535, so where the third one starts
        // cannot be known and its address must not turn up.
        reply.a(ip("10.7.1.1")).record(pointer_to(12), 5, {0xC0, 12}, 0xFFFF).a(ip("10.7.1.2"));
        return std::vector<Datagram>{{reply.bytes()}};
    };
    auto garbled = [](const Query &query) {
        std::vector<uint8_t> bytes = Reply(query).ancount(40).bytes();
        // Read as a record, the filler has an owner pointer beyond the reply, a type that is no
        // address, and a length of 65535 that overruns the end, so none of the 40 promised answers
        // is found.
        bytes.insert(bytes.end(), 300, 0xFF);
        return std::vector<Datagram>{{bytes}};
    };
    auto header_only = [](const Query &query) {
        std::vector<uint8_t> bytes = Reply(query).a(ip("10.7.2.1")).bytes();
        // A complete header that promises one answer with nothing behind it: a valid response
        // without an address.
        bytes.resize(12);
        return std::vector<Datagram>{{bytes}};
    };
    auto short_header = [](const Query &query) {
        std::vector<uint8_t> bytes = Reply(query).bytes();
        // Three bytes hold the ID and half of the flags, too little for a header, so this is not
        // an answer at all, unlike the header-only reply.
        bytes.resize(3);
        return std::vector<Datagram>{{bytes}};
    };
    struct Case {
        const char *label;
        Script script;
        std::set<uint32_t> addresses;
        int code;
    } cases[] = {
        {"cut", cut, {ip("10.7.0.1"), ip("10.7.0.2")}, 0},      {"huge-rdlength", huge, {ip("10.7.1.1")}, 0},
        {"garbled", garbled, {}, DNS_ERR_NO_ADDRESS},           {"header-only", header_only, {}, DNS_ERR_NO_ADDRESS},
        {"short-header", short_header, {}, DNS_ERR_NOT_ANSWER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The same broken reply from all four servers ends the attempt at the last one, so the
        // failing cases report well before the time-out.
        servers_.set_script_all(c.script);
        Recorder rec;
        const std::string qname = name(c.label);
        rec.start(qname.c_str());
        ASSERT_TRUE(rec.wait_count(1, 2500));
        pause_ms(100);
        // The first address has been reported already, so one request fewer than the number of
        // addresses empties the cache. With no or one address the loop does not run.
        for (size_t i = 1; i < c.addresses.size(); ++i)
            rec.start(qname.c_str());
        const std::vector<Outcome> got = rec.outcomes();
        if (c.code) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].code, c.code);
        } else {
            // The count and the set together show that each expected address came exactly once.
            EXPECT_EQ(got.size(), c.addresses.size());
            EXPECT_EQ(addresses_of(got), c.addresses);
        }
    }
}

// A callback may ask again: the lock is recursive, and the cache answers
// inside the callback.
struct Again {
    std::string name;
    std::mutex mutex;
    std::vector<uint32_t> ips;
    // Raised only by the call that records the first address, for as long as its nested request
    // runs.
    int depth = 0;
    int deepest = 0;
};

// The first call records its address and repeats the request with the same name, callbacks and
// user value, so it meets the same entry. The cached second address then comes through a nested
// call of this function, which records it and returns.
void ask_again(uint32_t addr, void *arg)
{
    auto *again = static_cast<Again *>(arg);
    std::lock_guard<std::mutex> lock(again->mutex);
    again->ips.push_back(addr);
    // Ends the recursion: only the first address asks again. Otherwise the second would start a
    // request with the cache already empty, and with it a new attempt.
    if (again->ips.size() != 1)
        return;
    ++again->depth;
    again->deepest = std::max(again->deepest, again->depth);
    // The nested call locks this mutex on the same thread, and a std::mutex locked twice by one
    // thread deadlocks. It is locked again afterwards because the guard unlocks it on return.
    again->mutex.unlock();
    dns_query_start(again->name.c_str(), ask_again, nullptr, again);
    again->mutex.lock();
    --again->depth;
}

TEST_F(Resolver, ACallbackMayStartRequests)
{
    servers_.set_script(kFirst, answer_with({ip("10.8.0.1"), ip("10.8.0.2")}));
    Again again;
    again.name = name("again");
    dns_query_start(again.name.c_str(), ask_again, nullptr, &again);
    ASSERT_TRUE(testkit::wait_until(
        [&] {
            std::lock_guard<std::mutex> lock(again.mutex);
            return again.ips.size() == 2;
        },
        3000));
    {
        // The outer callback may still be finishing on the loop thread when the second address is
        // seen, so the fields are read under the lock.
        std::lock_guard<std::mutex> lock(again.mutex);
        EXPECT_NE(again.ips[0], again.ips[1]);
        EXPECT_EQ(again.deepest, 1) << "the cached address came inside the callback";
    }
    EXPECT_TRUE(servers_.wait_queries(again.name, 4));
    // Exactly four queries mean one attempt, so the second address came from the cache.
    EXPECT_EQ(servers_.queries_for(again.name).size(), 4u);
    // The entry holds a pointer to the local variable, and the silent servers keep the attempt
    // open, so it has to be freed before the variable goes out of scope.
    dns_query_free(again.name.c_str(), ask_again, nullptr, &again);
}

} // namespace
