// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Callbacks run with no library lock held: they may send and attach, a
// receiving thread and sending threads share an endpoint, and detach waits
// for a dispatch standing on the entry it removes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "busline/busline.h"
#include "tests/busline/bus_fixture.h"
#include "tests/fixtures/error_codes.h"

using testkit::BusCode;

namespace {

std::atomic<int> g_hits[4];

int count_300(dms_handler *, void *, uint32_t, uint32_t)
{
    g_hits[3]++;
    return 0;
}
int count_200(dms_handler *, void *, uint32_t, uint32_t)
{
    g_hits[2]++;
    return 0;
}
// Sends on and grows its own endpoint from inside the dispatch.
int send_and_attach_100(dms_handler *h, void *, uint32_t, uint32_t)
{
    g_hits[1]++;
    EXPECT_EQ(BusCode{dms_send(h, 200, "a", 1)}, 0);
    EXPECT_EQ(BusCode{dms_attach_event(h, 300, count_300)}, 0);
    EXPECT_EQ(BusCode{dms_send(h, 300, "b", 1)}, 0);
    return 0;
}

TEST(Concurrency, CallbackMaySendAndAttach)
{
    for (auto &h : g_hits)
        h = 0;
    dms_handler *h = dms_create_handler(900);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(BusCode{dms_attach_event(h, 100, send_and_attach_100)}, 0);
    ASSERT_EQ(BusCode{dms_attach_event(h, 200, count_200)}, 0);
    ASSERT_EQ(BusCode{dms_send(h, 100, "go", 2)}, 0);
    EXPECT_TRUE(bustest::pump_until(
        h, [] { return g_hits[3] == 1; }, 3000));
    EXPECT_EQ(g_hits[1], 1);
    EXPECT_EQ(g_hits[2], 1);
    dms_destroy_handler(h);
}

// A receiving thread, standing in for the service's event loop.
class LoopThread {
public:
    explicit LoopThread(dms_handler *h) : h_(h), thread_([this] { run(); }) {}
    ~LoopThread()
    {
        stop_ = true;
        thread_.join();
    }

private:
    void run()
    {
        while (!stop_)
            bustest::pump_once(h_, 5);
    }
    dms_handler *h_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::atomic<int> g_requests{0};
std::atomic<int> g_replies{0};
std::atomic<int> g_reply_sends{0};
std::atomic<int> g_logs{0};

// Answers every request from the loop thread while other threads send on
// the same endpoint.
int answer_request(dms_handler *h, void *, uint32_t, uint32_t)
{
    if (dms_sendto(h, h->fd, 501, "reply", 5, 902) == 0)
        g_reply_sends++;
    // Counted once answered, so that a wait for every request to be counted
    // also waits for the last reply to be on its way.
    g_requests++;
    return 0;
}
int count_reply(dms_handler *, void *, uint32_t, uint32_t)
{
    g_replies++;
    return 0;
}
int count_log(dms_handler *, void *, uint32_t, uint32_t)
{
    g_logs++;
    return 0;
}

TEST(Concurrency, LoopThreadAndSendingThreadsShareAnEndpoint)
{
    bustest::raise_datagram_queue_limit(512);
    dms_handler *server = dms_create_handler(901);
    dms_handler *client = dms_create_handler(902);
    ASSERT_NE(server, nullptr);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(BusCode{dms_attach_event(server, 500, answer_request)}, 0);
    ASSERT_EQ(BusCode{dms_attach_event(client, 501, count_reply)}, 0);
    ASSERT_EQ(BusCode{dms_attach_event(client, 502, count_reply)}, 0);
    ASSERT_EQ(BusCode{dms_attach_event(client, 30000, count_log)}, 0);
    // Let each learn the other.
    ASSERT_TRUE(bustest::pump_until(
        server, [&] { return bustest::neighbors_of(server)[902].size() == 6; }, 2000));
    bustest::pump_quiet(client, 20);

    // Every send is counted: one that fails is a lost message.
    constexpr int kRounds = 200;
    int sent_requests = 0, sent_502 = 0, sent_logs = 0;
    {
        LoopThread server_loop(server);
        LoopThread client_loop(client);
        std::thread requester([&] {
            for (int i = 0; i < kRounds; i++) {
                if (dms_sendto(client, client->fd, 500, "req", 3, 901) == 0)
                    sent_requests++;
                usleep(100);
            }
        });
        std::thread logger([&] {
            for (int i = 0; i < kRounds; i++) {
                if (dms_log_sendto(server, server->log_fd, 30000, "log", 3, 902) == 0)
                    sent_logs++;
                usleep(100);
            }
        });
        for (int i = 0; i < kRounds; i++) {
            if (dms_send(server, 502, "push", 4) == 0)
                sent_502++;
            usleep(100);
        }
        // Attaching and detaching on the server while its loop dispatches.
        for (int i = 0; i < 20; i++) {
            dms_attach_event(server, 600, count_log);
            dms_detach_event(server, 600, count_log);
        }
        requester.join();
        logger.join();
        // Every request answered before the replies are counted, so no reply
        // is still on its way when the loops stop.
        testkit::wait_until([&] { return g_requests == sent_requests; }, 3000);
        testkit::wait_until([&] { return g_replies == g_reply_sends + sent_502 && g_logs == sent_logs; }, 3000);
    }
    EXPECT_EQ(sent_requests, kRounds);
    EXPECT_EQ(sent_502, kRounds);
    EXPECT_EQ(sent_logs, kRounds);
    EXPECT_EQ(g_reply_sends, g_requests);
    EXPECT_EQ(g_requests, sent_requests);
    EXPECT_EQ(g_replies, g_reply_sends + sent_502);
    EXPECT_EQ(g_logs, sent_logs);
    dms_destroy_handler(client);
    dms_destroy_handler(server);
}

std::atomic<bool> g_entered{false};
std::atomic<bool> g_release{false};
std::atomic<bool> g_finished{false};
int slow_cb(dms_handler *, void *, uint32_t, uint32_t)
{
    g_entered = true;
    testkit::wait_until([] { return g_release.load(); }, 3000);
    g_finished = true;
    return 0;
}

TEST(Concurrency, DetachWaitsForTheRunningCallback)
{
    dms_handler *h = dms_create_handler(903);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(BusCode{dms_attach_event(h, 100, slow_cb)}, 0);
    ASSERT_EQ(BusCode{dms_send(h, 100, "x", 1)}, 0);
    std::atomic<bool> detached{false};
    bool finished_before_detach = false;
    {
        LoopThread loop(h);
        ASSERT_TRUE(testkit::wait_until([] { return g_entered.load(); }, 3000));
        std::thread detacher([&] {
            dms_detach_event(h, 100, slow_cb);
            finished_before_detach = g_finished;
            detached = true;
        });
        // A second detach of the same entry waits as well and must not
        // touch the entry once the first one has freed it.
        std::thread second_detacher([&] { dms_detach_event(h, 100, slow_cb); });
        usleep(40 * 1000);
        EXPECT_FALSE(detached);
        g_release = true;
        detacher.join();
        second_detacher.join();
    }
    EXPECT_TRUE(detached);
    EXPECT_TRUE(finished_before_detach);
    EXPECT_EQ(h->hash->count, 3u);
    dms_destroy_handler(h);
}

} // namespace
