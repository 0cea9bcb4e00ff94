// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Caller threads and the loop thread working on the same entries at once:
// requests, stops and frees against replies, ticks and time-outs. Under
// ThreadSanitizer this shows the two locks are always taken in one order.
#include "tests/corekit/dns_fixture.h"
#include "tests/fixtures/child_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <thread>

namespace {

using namespace dnstest;
using Clock = std::chrono::steady_clock;

constexpr int kServer = 2;
constexpr int kOtherServer = 3;
constexpr int kNames = 12;

std::string fast_name(unsigned i)
{
    return "fast" + std::to_string(i % kNames) + ".test";
}

size_t count_code(const std::vector<Outcome> &outcomes, int code)
{
    size_t count = 0;
    for (const Outcome &outcome : outcomes)
        count += !outcome.ok && outcome.code == code;
    return count;
}

size_t count_ok(const std::vector<Outcome> &outcomes)
{
    size_t count = 0;
    for (const Outcome &outcome : outcomes)
        count += outcome.ok;
    return count;
}

TEST(DnsThreads, CallersAndTheLoopNeverBlockEachOther)
{
    start_process_resolver();
    ScriptedServers servers({kServer, kOtherServer, kPrimaryHost, kFallbackHost});
    auto fast = answer_with({ip("10.0.1.1"), ip("10.0.1.2")});
    // "slow" names are never answered and run into the time-out.
    auto script = [fast](const Query &query) {
        return query.qname.rfind("slow", 0) == 0 ? std::vector<Datagram>{} : fast(query);
    };
    servers.set_script(kServer, script);
    servers.set_script(kOtherServer, answer_rcode(3));
    ProviderServers::set(loopback(kServer));

    Recorder slow;
    for (int i = 0; i < 4; ++i)
        slow.start(("slow" + std::to_string(i) + ".test").c_str());

    std::atomic<int> finished{0};
    const auto until = Clock::now() + std::chrono::milliseconds(6500);
    Recorder callers[2];
    auto work = [&](int index) {
        std::mt19937 rng(static_cast<unsigned>(index) + 1);
        Recorder &rec = callers[index];
        while (Clock::now() < until) {
            const std::string name = fast_name(rng());
            const unsigned op = rng() % 20;
            if (op < 14)
                rec.start(name.c_str());
            else if (op < 17)
                rec.stop(name.c_str());
            else if (op < 19)
                rec.free(name.c_str());
            else if (index == 0)
                ProviderServers::set(loopback(kServer), rng() % 2 ? loopback(kOtherServer) : 0);
            else
                dns_set_default_servers("127.0.0.10", rng() % 2 ? "127.0.0.11" : nullptr);
            std::this_thread::sleep_for(std::chrono::microseconds(200 + rng() % 800));
        }
        finished.fetch_add(1);
    };
    std::thread first(work, 0);
    std::thread second(work, 1);
    if (!testkit::wait_until([&] { return finished.load() == 2; }, 60000)) {
        fprintf(stderr, "caller threads stuck: the resolver deadlocked\n");
        abort();
    }
    first.join();
    second.join();

    EXPECT_GT(count_ok(callers[0].outcomes()) + count_ok(callers[1].outcomes()), 10u);
    EXPECT_EQ(count_code(slow.outcomes(), DNS_ERR_TIMEOUT), 4u) << "ticks ran through to the time-out";
}

// Descriptors this process has open.
int open_descriptors()
{
    int count = 0;
    for (int fd = 0; fd < 4096; ++fd)
        count += fcntl(fd, F_GETFD) != -1;
    return count;
}

// An attempt's packets go out with the locks let go: threads starting,
// stopping and freeing the same requests meanwhile must leave no socket
// behind and never touch a freed entry (AddressSanitizer and
// ThreadSanitizer watch this one).
TEST(DnsThreads, RequestsStoppedOrFreedWhileTheirPacketsGoOutLeaveNothing)
{
    start_process_resolver();
    ScriptedServers servers({kServer});
    servers.set_script(kServer, answer_with({ip("10.0.2.1")}));
    ProviderServers::set(loopback(kServer));
    const int before = open_descriptors();
    {
        Recorder shared; // one user value: every thread works on the same entries
        std::atomic<bool> go{false};
        auto work = [&](int index) {
            std::mt19937 rng(static_cast<unsigned>(index) + 7);
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < 3000; ++i) {
                const std::string name = "race" + std::to_string(rng() % 3) + ".test";
                const unsigned op = rng() % 3;
                if (op == 0)
                    shared.start(name.c_str());
                else if (op == 1)
                    shared.stop(name.c_str());
                else
                    shared.free(name.c_str());
            }
        };
        std::thread threads[4] = {std::thread(work, 0), std::thread(work, 1), std::thread(work, 2),
                                  std::thread(work, 3)};
        go.store(true);
        for (std::thread &t : threads)
            t.join();
    } // frees every entry
    // Sockets of attempts stopped on the loop thread close after its walk.
    EXPECT_TRUE(testkit::wait_until([&] { return open_descriptors() <= before; }, 3000))
        << open_descriptors() - before << " descriptors left";
}

} // namespace
