// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Timers on a real loop thread.
#include "corekit/clock/clock.h"
#include "corekit/inet/inet.h"
#include "tests/corekit/loop_fixture.h"
#include "tests/fixtures/child_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using looptest::Loop;
using testkit::wait_until;
using namespace std::chrono_literals;

constexpr uint64_t kMs = 1000;

struct Counter {
    std::atomic<int> calls{0};
};

void count_call(void *arg)
{
    static_cast<Counter *>(arg)->calls.fetch_add(1);
}

TEST(LoopTimers, OneShotFiresOnceThenItsIdNamesNoTimer)
{
    Loop loop;
    Counter counter;
    // Added before the loop starts: served from its first pass.
    const int id = inet_add_high_precision_timer_core(loop.h(), count_call, &counter, 20, INET_TIMER_ONCE);
    ASSERT_GE(id, 0);
    loop.start();
    ASSERT_TRUE(wait_until([&] { return counter.calls.load() == 1; }, 2000));
    // The walk that ran it freed it before letting this thread in.
    EXPECT_EQ(inet_del_timer_core(loop.h(), id), -1);
    loop.keep_busy();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(counter.calls.load(), 1);
    EXPECT_EQ(loop.timer_count(), 1) << "only the busy timer is left";
}

// A 100 ms periodic timer whose first call blocks the loop for 350 ms. The
// loop then still waits the 100 ms it computed before the call, so at the
// next walk the pending expiry is 350 ms past.
struct LateTimer {
    Loop *loop;
    int id = -1;
    int delete_on_call = 0; // 0: never
    std::atomic<int> calls{0};
    uint64_t expire_seen_by_call[8] = {};
    int pass_of_call[8] = {};
    uint64_t time_of_call[8] = {};
};

void late_timer_call(void *arg)
{
    auto *t = static_cast<LateTimer *>(arg);
    const int n = t->calls.fetch_add(1) + 1;
    if (n < 8) {
        // Runs on the loop thread with the mutex held: the record is stable.
        t->expire_seen_by_call[n] = looptest::timer_with_arg(t->loop->h(), t)->expire;
        t->pass_of_call[n] = looptest::passes();
        t->time_of_call[n] = ostk_get_us();
    }
    if (n == 1)
        std::this_thread::sleep_for(350ms);
    if (n == t->delete_on_call)
        inet_del_timer_core(t->loop->h(), t->id);
}

TEST(LoopTimers, LatePeriodicTimerCatchesUpInARowAndStaysOnItsGrid)
{
    Loop loop;
    loop.add_pass_probe();
    LateTimer t;
    t.loop = &loop;
    t.id = inet_add_high_precision_timer_core(loop.h(), late_timer_call, &t, 100, INET_TIMER_PERIODIC);
    ASSERT_GE(t.id, 0);
    loop.start();
    ASSERT_TRUE(wait_until([&] { return t.calls.load() >= 6; }, 3000));
    loop.stop();

    const uint64_t pending = t.expire_seen_by_call[1]; // set before call 1 ran
    // Calls 2 to 5 are one burst of one walk.
    for (int n = 3; n <= 5; ++n)
        EXPECT_EQ(t.pass_of_call[n], t.pass_of_call[2]) << "call " << n;
    EXPECT_NE(t.pass_of_call[6], t.pass_of_call[2]);
    EXPECT_EQ(t.expire_seen_by_call[2], pending + 400 * kMs);
    // Not shifted: the next call waits for the grid point.
    EXPECT_GE(t.time_of_call[6], pending + 400 * kMs);
    EXPECT_EQ(t.expire_seen_by_call[6], pending + 500 * kMs);
}

TEST(LoopTimers, SelfDeletionEndsACatchUpBurst)
{
    Loop loop;
    LateTimer t;
    t.loop = &loop;
    t.delete_on_call = 3; // the second call of the burst
    t.id = inet_add_high_precision_timer_core(loop.h(), late_timer_call, &t, 100, INET_TIMER_PERIODIC);
    loop.keep_busy();
    loop.start();
    ASSERT_TRUE(wait_until([&] { return t.calls.load() >= 3; }, 3000));
    // Freed by the next walk; until then a delete finds the marked record.
    ASSERT_TRUE(wait_until([&] { return inet_del_timer_core(loop.h(), t.id) == -1; }, 2000));
    EXPECT_EQ(t.calls.load(), 3);
}

struct GridTimer {
    Loop *loop;
    std::atomic<int> calls{0};
    uint64_t expire[3] = {};
    uint64_t when[3] = {};
};

void grid_call(void *arg)
{
    auto *t = static_cast<GridTimer *>(arg);
    const int n = t->calls.load();
    if (n < 3) {
        t->expire[n] = looptest::timer_with_arg(t->loop->h(), t)->expire;
        t->when[n] = ostk_get_us();
    }
    t->calls.fetch_add(1);
}

TEST(LoopTimers, SecondsTimerRepeatsEverySecondOnAFixedGrid)
{
    Loop loop;
    GridTimer t;
    t.loop = &loop;
    const uint64_t added = ostk_get_us();
    ASSERT_GE(inet_add_timer_core(loop.h(), grid_call, &t, 1, INET_TIMER_PERIODIC), 0);
    loop.start();
    ASSERT_TRUE(wait_until([&] { return t.calls.load() >= 2; }, 4000));
    loop.stop();
    EXPECT_GE(t.when[0], added + 1000 * kMs);
    EXPECT_EQ(t.expire[1] - t.expire[0], 1000 * kMs);
    EXPECT_GE(t.when[1], t.expire[0]);
}

struct Pair {
    Loop *loop;
    int victim = -1;
    Counter victim_counter;
    Counter killer_counter;
};

void delete_victim(void *arg)
{
    auto *p = static_cast<Pair *>(arg);
    p->killer_counter.calls.fetch_add(1);
    inet_del_timer_core(p->loop->h(), p->victim);
}

TEST(LoopTimers, CallbackDeletesAnotherTimer)
{
    Loop loop;
    Pair p;
    p.loop = &loop;
    p.victim = inet_add_high_precision_timer_core(loop.h(), count_call, &p.victim_counter, 60, INET_TIMER_PERIODIC);
    ASSERT_GE(inet_add_high_precision_timer_core(loop.h(), delete_victim, &p, 10, INET_TIMER_ONCE), 0);
    loop.keep_busy();
    loop.start();
    ASSERT_TRUE(wait_until([&] { return p.killer_counter.calls.load() == 1; }, 2000));
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(p.victim_counter.calls.load(), 0);
    EXPECT_EQ(inet_del_timer_core(loop.h(), p.victim), -1) << "freed by the loop";
}

TEST(LoopTimers, DeletionFromAnotherThreadIsFinalWhenItReturns)
{
    Loop loop;
    Counter counter;
    const int id = inet_add_high_precision_timer_core(loop.h(), count_call, &counter, 2, INET_TIMER_PERIODIC);
    loop.start();
    ASSERT_TRUE(wait_until([&] { return counter.calls.load() >= 3; }, 2000));
    ASSERT_EQ(inet_del_timer_core(loop.h(), id), 0);
    const int after_delete = counter.calls.load();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(counter.calls.load(), after_delete);
}

// Every millisecond a pusher timer moves the target's expiry 600 us ahead.
// The loop waits at least 1 ms per pass, so the next pass always finds the
// pusher due first and the target never comes due; a loop that waited the
// 600 us would call the target about once a millisecond.
struct PushedTimer {
    inet_timer *target = nullptr; // touched only on the loop thread
    std::atomic<int> pushes{0};
    std::atomic<int> target_calls{0};
};

void push_target(void *arg)
{
    auto *p = static_cast<PushedTimer *>(arg);
    p->target->expire = ostk_get_us() + 600;
    p->pushes.fetch_add(1);
}

void count_target(void *arg)
{
    static_cast<PushedTimer *>(arg)->target_calls.fetch_add(1);
}

TEST(LoopTimers, WaitIsNeverShorterThanOneMillisecond)
{
    Loop loop;
    PushedTimer p;
    // The target first, so the pusher is ahead of it in every walk.
    ASSERT_GE(inet_add_high_precision_timer_core(loop.h(), count_target, &p, 60000, INET_TIMER_PERIODIC), 0);
    p.target = looptest::timer_with_arg(loop.h(), &p);
    ASSERT_GE(inet_add_high_precision_timer_core(loop.h(), push_target, &p, 1, INET_TIMER_PERIODIC), 0);
    loop.start();
    ASSERT_TRUE(wait_until([&] { return p.pushes.load() >= 200; }, 5000));
    loop.stop();
    EXPECT_LE(p.target_calls.load(), 5) << "passes came sooner than 1 ms after one another";
}

TEST(LoopTimers, RefusedArgumentsAddNothing)
{
    Loop loop;
    Counter counter;
    const struct {
        const char *name;
        inet_handler *handler;
        inet_timer_cb callback;
        uint64_t interval;
        int repeat;
    } cases[] = {
        {"interval 0", loop.h(), count_call, 0, -1},  {"repeat 0", loop.h(), count_call, 10, 0},
        {"repeat 2", loop.h(), count_call, 10, 2},    {"null callback", loop.h(), nullptr, 10, 1},
        {"null handler", nullptr, count_call, 10, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(inet_add_high_precision_timer_core(c.handler, c.callback, &counter, c.interval, c.repeat), -1)
            << c.name;
        EXPECT_EQ(inet_add_timer_core(c.handler, c.callback, &counter, static_cast<uint32_t>(c.interval), c.repeat), -1)
            << c.name;
    }
    EXPECT_EQ(loop.timer_count(), 0);
    EXPECT_EQ(inet_del_timer_core(nullptr, 1), -1);
}

// Periods whose microseconds do not fit in 64 bits would wrap into a zero or
// tiny period (a division by zero in the catch-up, or a timer firing every
// millisecond); they are refused. The longest interval in seconds still fits.
TEST(LoopTimers, IntervalsBeyondTheClockRangeAreRefused)
{
    Loop loop;
    Counter counter;
    const uint64_t too_long[] = {UINT64_MAX / 2000u + 1u, 1ull << 61, UINT64_MAX / 1000u, UINT64_MAX};
    for (uint64_t interval : too_long)
        EXPECT_EQ(inet_add_high_precision_timer_core(loop.h(), count_call, &counter, interval, INET_TIMER_PERIODIC), -1)
            << interval;
    EXPECT_EQ(loop.timer_count(), 0);

    EXPECT_GE(inet_add_high_precision_timer_core(loop.h(), count_call, &counter, UINT64_MAX / 2000u,
                                                 INET_TIMER_PERIODIC),
              0);
    EXPECT_GE(inet_add_timer_core(loop.h(), count_call, &counter, UINT32_MAX, INET_TIMER_PERIODIC), 0);
    loop.start();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(counter.calls.load(), 0) << "neither is due for ages";
    loop.stop();
}

TEST(LoopTimers, IdsAreNonNegativeAndUniqueOnTheList)
{
    Loop loop;
    Counter counter;
    std::vector<int> ids;
    for (int i = 0; i < 200; ++i)
        ids.push_back(inet_add_high_precision_timer_core(loop.h(), count_call, &counter, 1000, INET_TIMER_ONCE));
    for (size_t i = 0; i < ids.size(); ++i) {
        ASSERT_GE(ids[i], 0);
        for (size_t j = 0; j < i; ++j)
            ASSERT_NE(ids[i], ids[j]);
    }
    // A deleted record still holds its id until the loop frees it.
    ASSERT_EQ(inet_del_timer_core(loop.h(), ids[0]), 0);
    EXPECT_EQ(loop.timer_count(), 200);
}

} // namespace

namespace {

TEST(LoopTimers, SecondsBecomeMillisecondsWithoutOverflow)
{
    Loop loop;
    Counter counter;
    const struct {
        uint32_t seconds;
        uint64_t interval_ms;
    } cases[] = {{5, 5000}, {4294967295u, 4294967295000ull}};
    for (const auto &c : cases) {
        const uint64_t before = ostk_get_us();
        ASSERT_GE(inet_add_timer_core(loop.h(), count_call, &counter, c.seconds, INET_TIMER_ONCE), 0);
        const uint64_t after = ostk_get_us();
        inet_timer *timer = looptest::timer_with_arg(loop.h(), &counter); // the newest is first
        EXPECT_EQ(timer->interval, c.interval_ms);
        EXPECT_EQ(timer->repeat, 1);
        EXPECT_GE(timer->expire, before + c.interval_ms * 1000);
        EXPECT_LE(timer->expire, after + c.interval_ms * 1000);
    }
}

// A timer added on the loop's own thread sends no wake-up datagram (the
// loop is not waiting), and is still served on time: the loop takes its
// expiry into the wait it chooses next, wherever on the loop thread it was
// added. The loop has no other timer, so a missed expiry would wait 1 s.
struct AddOnLoopThread {
    inet_handler *handler = nullptr;
    looptest::SharedU64 added_us; // no 64-bit atomics on ARMv5
    looptest::SharedU64 fired_us;
    std::atomic<bool> woken{false};
    std::atomic<bool> done{false};
};
AddOnLoopThread g_add;
constexpr uint64_t kAddedMs = 30;

void note_added_fired(void *)
{
    g_add.fired_us.store(ostk_get_us());
}

void add_from_loop_thread()
{
    if (g_add.done.exchange(true))
        return;
    g_add.added_us.store(ostk_get_us());
    if (inet_add_high_precision_timer_core(g_add.handler, note_added_fired, nullptr, kAddedMs, INET_TIMER_ONCE) < 0)
        ADD_FAILURE() << "timer not added";
    char byte;
    g_add.woken = recv(g_add.handler->timer_triger_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
}

TEST(LoopTimers, TimerAddedOnTheLoopThreadNeedsNoWakeupAndIsServedOnTime)
{
    enum class From { TimerCallback, SocketCallback, PreSelectHook };
    for (const From from : {From::TimerCallback, From::SocketCallback, From::PreSelectHook}) {
        SCOPED_TRACE(static_cast<int>(from));
        Loop loop;
        g_add.handler = loop.h();
        g_add.added_us.store(0);
        g_add.fired_us.store(0);
        g_add.woken = false;
        g_add.done = false;
        auto [fd, peer] = loop.socket_pair();
        switch (from) {
        case From::TimerCallback:
            ASSERT_GE(inet_add_high_precision_timer_core(
                          loop.h(), [](void *) { add_from_loop_thread(); }, nullptr, 5, 1),
                      0);
            break;
        case From::SocketCallback:
            ASSERT_EQ(write(peer, "x", 1), 1);
            ASSERT_GE(inet_add_socket_core(
                          loop.h(), fd,
                          [](int ready) {
                              char byte;
                              // Drained or not, the callback adds its timer.
                              if (read(ready, &byte, 1) < 0)
                                  byte = 0;
                              add_from_loop_thread();
                              return 0;
                          },
                          nullptr, nullptr),
                      0);
            break;
        case From::PreSelectHook:
            ASSERT_GE(inet_add_socket_core(
                          loop.h(), fd, [](int) { return 0; },
                          [](int maxfd, fd_set *, fd_set *) {
                              add_from_loop_thread();
                              return maxfd;
                          },
                          nullptr),
                      0);
            break;
        }
        loop.start();
        ASSERT_TRUE(wait_until([] { return g_add.fired_us.load() != 0; }, 3000));
        EXPECT_FALSE(g_add.woken) << "a wake-up datagram from the loop thread";
        const uint64_t late_us = g_add.fired_us.load() - g_add.added_us.load() - kAddedMs * kMs;
        EXPECT_LT(late_us, 300 * kMs) << "served late: the loop did not take the new expiry in";
        loop.stop();
    }
}

TEST(LoopTimers, EveryAddSendsOneSpaceToTheWakeupSocket)
{
    Loop loop; // not running: the datagrams stay queued
    Counter counter;
    for (int i = 0; i < 3; ++i)
        ASSERT_GE(inet_add_high_precision_timer_core(loop.h(), count_call, &counter, 1000, INET_TIMER_ONCE), 0);
    auto [fd, peer] = loop.socket_pair();
    (void)peer;
    ASSERT_GE(inet_add_socket_core(
                  loop.h(), fd, [](int) { return 0; }, nullptr, nullptr),
              0);

    int datagrams = 0;
    char buffer[32];
    ssize_t n;
    while ((n = recv(loop.h()->timer_triger_fd, buffer, sizeof buffer, 0)) >= 0) {
        EXPECT_EQ(n, 1);
        EXPECT_EQ(buffer[0], ' ');
        ++datagrams;
    }
    EXPECT_EQ(datagrams, 3) << "one per timer, none for the socket";
}

} // namespace
