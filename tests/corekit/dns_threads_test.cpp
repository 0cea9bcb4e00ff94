// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Caller threads and the loop thread working on the same entries at once:
// requests, stops and frees against replies, ticks and time-outs. Under
// ThreadSanitizer this shows the two locks are always taken in one order.
#include "corekit/inet/inet.h"
#include "tests/corekit/dns_fixture.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/descriptors.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

// While a query packet goes out, another thread must get both the loop's
// lock and the resolver's: a send may block (a full socket buffer, a slow
// route), and nothing else may wait for it. Sends to loopback never block,
// so this test binary puts its own sendto in front of the C library's and
// asks, from another thread, while each query is being sent.
namespace locks_during_send {
std::atomic<bool> probing{false};
std::atomic<int> sends_probed{0};
std::atomic<int> sends_with_a_lock_held{0};
std::mutex probes_lock;
std::vector<std::thread> probes;

bool is_query(const sockaddr *to, socklen_t len)
{
    if (!to || len < static_cast<socklen_t>(sizeof(sockaddr_in)) || to->sa_family != AF_INET)
        return false;
    return ntohs(reinterpret_cast<const sockaddr_in *>(to)->sin_port) == 53;
}

// Takes and lets go of both locks on another thread; false when that did not
// finish while the send was held up.
bool locks_free_during_send()
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread probe([done] {
        (void)inet_del_timer(-2);                                         // the loop's lock
        (void)dns_query_stop("probe.invalid", nullptr, nullptr, nullptr); // the resolver's
        done->set_value();
    });
    const bool free = finished.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready;
    std::lock_guard<std::mutex> lock(probes_lock);
    probes.push_back(std::move(probe));
    return free;
}
} // namespace locks_during_send

extern "C" ssize_t sendto(int fd, const void *buf, size_t len, int flags, const sockaddr *to, socklen_t to_len)
{
    using Sendto = ssize_t (*)(int, const void *, size_t, int, const sockaddr *, socklen_t);
    static const auto next = reinterpret_cast<Sendto>(dlsym(RTLD_NEXT, "sendto"));
    namespace probe = locks_during_send;
    if (probe::probing && probe::is_query(to, to_len)) {
        ++probe::sends_probed;
        if (!probe::locks_free_during_send())
            ++probe::sends_with_a_lock_held;
    }
    return next(fd, buf, len, flags, to, to_len);
}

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
    const size_t before = testkit::open_descriptors();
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
    EXPECT_TRUE(testkit::wait_until([&] { return testkit::open_descriptors() <= before; }, 3000))
        << testkit::open_descriptors() - before << " descriptors left";
}

TEST(DnsThreads, QueriesGoOutWithNeitherLockHeld)
{
    start_process_resolver();
    ScriptedServers servers({kServer});
    ProviderServers::fail(false);
    ProviderServers::set(loopback(kServer));
    Recorder rec;
    namespace probe = locks_during_send;
    probe::probing = true;
    rec.start("lockless.test");
    probe::probing = false;
    {
        std::lock_guard<std::mutex> lock(probe::probes_lock);
        for (std::thread &t : probe::probes)
            t.join();
        probe::probes.clear();
    }
    EXPECT_GE(probe::sends_probed.load(), 1) << "no query was seen going out";
    EXPECT_EQ(probe::sends_with_a_lock_held.load(), 0);
    rec.free("lockless.test");
}

} // namespace
