// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Watched descriptors and the wake-up socket on a real loop thread.
#include "corekit/clock/clock.h"
#include "corekit/inet/inet.h"
#include "corekit/inet/inet_internal.h"
#include "corekit/sock/sock.h"
#include "tests/corekit/loop_fixture.h"
#include "tests/fixtures/capture_stdout.h"
#include "tests/fixtures/child_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using looptest::Loop;
using testkit::StdoutCapture;
using testkit::wait_until;
using namespace std::chrono_literals;

// Checks how a loop on a thread of its own selects on, dispatches and frees the sockets given to
// inet_add_socket_core. Each record has a ready callback, a hook that may fill the sets before
// select and return the highest descriptor, and a hook that sees the read set afterwards. These
// run on the loop thread and write to the atomics below, which the test thread polls with
// wait_until. Shared values must therefore be set before the loop starts or before the record that
// uses them is added. The last tests time how soon a waiting loop notices a new timer or socket.
constexpr uint64_t kMs = 1000;

// Socket callbacks get no user value; the tests keep their state here.
std::atomic<int> g_ready_calls{0};
// Starts at -2, which is neither a descriptor nor the -1 of a marked record, so a value left there
// means no callback has run.
std::atomic<int> g_ready_fd{-2};
std::atomic<int> g_post_calls{0};
std::atomic<int> g_post_saw_fd{0};
// While this is -1, note_read_set skips FD_ISSET, which is undefined for a negative descriptor.
std::atomic<int> g_watched_fd{-1};

// The atomics outlive each test, so counts left by an earlier one would end a wait too soon. Call
// it before the loop starts, while no callback can write to them.
void reset()
{
    g_ready_calls = 0;
    g_ready_fd = -2;
    g_post_calls = 0;
    g_post_saw_fd = 0;
    g_watched_fd = -1;
}

// Counts a call only when it drained a byte: every test writes what it waits for.
int drain_one(int fd)
{
    char byte;
    if (read(fd, &byte, 1) != 1)
        return 0;
    g_ready_fd = fd;
    g_ready_calls.fetch_add(1);
    return 0;
}

// Leaves the data unread, so select reports the descriptor again in the next pass.
int count_only(int fd)
{
    g_ready_fd = fd;
    g_ready_calls.fetch_add(1);
    return 0;
}

void note_read_set(fd_set *rd)
{
    g_post_calls.fetch_add(1);
    if (g_watched_fd >= 0 && FD_ISSET(g_watched_fd.load(), rd))
        g_post_saw_fd.fetch_add(1);
}

void nothing(void *) {}

TEST(LoopSockets, ReadableDescriptorIsDispatchedWithItsDescriptor)
{
    reset();
    Loop loop;
    auto [watched, peer] = loop.socket_pair();
    g_watched_fd = watched;
    ASSERT_GE(inet_add_socket_core(loop.h(), watched, drain_one, nullptr, note_read_set), 0);
    loop.start();
    ASSERT_EQ(write(peer, "abc", 3), 3);
    ASSERT_TRUE(wait_until([] { return g_ready_calls.load() == 3; }, 2000));
    EXPECT_EQ(g_ready_fd.load(), watched);
    // post_select ran in the dispatch passes and saw the descriptor ready.
    EXPECT_GE(g_post_calls.load(), 3);
    // Exact, unlike the count above: one byte goes per pass, so three passes find the descriptor
    // ready, and later ones find it empty.
    EXPECT_EQ(g_post_saw_fd.load(), 3);
}

std::atomic<int> g_hook_fd{-1};

// Adds the descriptor to the write set as well and hands back the highest descriptor, which the
// loop needs for select.
int watch_for_writing(int maxfd, fd_set *, fd_set *wr)
{
    return sock_fd_add(g_hook_fd.load(), maxfd, wr);
}

TEST(LoopSockets, ReadyForReadingAndWritingIsOneCallPerPass)
{
    reset();
    Loop loop;
    loop.add_pass_probe();
    auto [watched, peer] = loop.socket_pair();
    g_hook_fd = watched;
    ASSERT_EQ(write(peer, "x", 1), 1); // readable and writable, never drained
    ASSERT_GE(inet_add_socket_core(loop.h(), watched, count_only, watch_for_writing, nullptr), 0);
    loop.start();
    ASSERT_TRUE(looptest::wait_passes(20));
    loop.stop();
    const int passes = looptest::passes();
    // Two calls per pass, one for reading and one for writing, would give about 40 for 20 passes
    // and break the upper limit. The lower limit leaves room for two passes that were counted but
    // dispatched nothing.
    EXPECT_GE(g_ready_calls.load(), passes - 2);
    EXPECT_LE(g_ready_calls.load(), passes);
}

TEST(LoopSockets, DuplicateDescriptorIsRefusedUntilItsRecordIsDeleted)
{
    Loop loop; // not running: nothing gets freed
    auto [watched, peer] = loop.socket_pair();
    (void)peer;
    const int id = inet_add_socket_core(loop.h(), watched, count_only, nullptr, nullptr);
    ASSERT_GE(id, 0);
    {
        StdoutCapture out;
        EXPECT_EQ(inet_add_socket_core(loop.h(), watched, drain_one, nullptr, nullptr), -1);
        EXPECT_EQ(out.stop(), "inet_add_socket_core():sock " + std::to_string(watched) + " add failed, duplicate.\n");
    }
    ASSERT_EQ(inet_del_socket_core(loop.h(), id), 0);
    // Marked, not freed: the descriptor is released at once.
    const inet_socket *marked = list_entry(loop.h()->sockets.next, inet_socket, node);
    EXPECT_EQ(marked->id, id);
    EXPECT_EQ(marked->fd, -1);
    EXPECT_EQ(marked->callback, nullptr);
    // Accepted because the marked record now holds -1 and no longer matches the descriptor.
    const int again = inet_add_socket_core(loop.h(), watched, count_only, nullptr, nullptr);
    EXPECT_GE(again, 0);
    EXPECT_NE(again, id) << "the marked record keeps its id";
    // The marked record and the new one: with no loop running, nothing takes the first off the
    // list.
    EXPECT_EQ(loop.socket_count(), 2);
}

TEST(LoopSockets, DeleteTakesTheIdNotTheDescriptor)
{
    Loop loop;
    auto [watched, peer] = loop.socket_pair();
    (void)peer;
    const int id = inet_add_socket_core(loop.h(), watched, count_only, nullptr, nullptr);
    ASSERT_GE(id, 0);
    // If the two numbers were equal, the delete by descriptor below would find the record and
    // rightly succeed.
    if (id == watched)
        GTEST_SKIP() << "the drawn id happens to equal the descriptor";
    EXPECT_EQ(inet_del_socket_core(loop.h(), watched), -1);
    EXPECT_EQ(inet_del_socket_core(loop.h(), id), 0);
    EXPECT_EQ(inet_del_socket_core(nullptr, id), -1);
}

// A set holds descriptors 0 to FD_SETSIZE - 1, so FD_SETSIZE itself is the first one refused.
// Unlike a duplicate, these refusals print nothing.
TEST(LoopSockets, RefusedArgumentsAddNothing)
{
    Loop loop;
    const struct {
        const char *name;
        inet_handler *handler;
        int fd;
        inet_socket_cb callback;
    } cases[] = {
        {"null handler", nullptr, 5, count_only},
        {"null callback", loop.h(), 5, nullptr},
        {"negative descriptor", loop.h(), -1, count_only},
        {"descriptor past the set", loop.h(), FD_SETSIZE, count_only},
        {"far past the set", loop.h(), 5000, count_only},
    };
    StdoutCapture out;
    for (const auto &c : cases)
        EXPECT_EQ(inet_add_socket_core(c.handler, c.fd, c.callback, nullptr, nullptr), -1) << c.name;
    EXPECT_EQ(out.stop(), "");
    EXPECT_EQ(loop.socket_count(), 0);
}

// Puts a socket on descriptor 0 for the test and puts stdin back after.
class OnDescriptorZero {
public:
    // dup2 closes whatever was on descriptor 0, so a copy of it is kept first. The socket stays
    // open under its old number too.
    explicit OnDescriptorZero(int fd) : saved_(dup(0)) { dup2(fd, 0); }
    ~OnDescriptorZero()
    {
        dup2(saved_, 0);
        close(saved_);
    }

private:
    int saved_;
};

// Sets the bit directly because sock_fd_add ignores descriptor 0. An empty set comes in with a
// highest of -1, which has to become 0 for select to look at descriptor 0.
int watch_descriptor_zero(int maxfd, fd_set *rd, fd_set *)
{
    FD_SET(0, rd);
    return maxfd > 0 ? maxfd : 0;
}

TEST(LoopSockets, DescriptorZeroIsWatchedOnlyThroughAHook)
{
    reset();
    Loop loop;
    loop.add_pass_probe();
    // With no timers a pass can wait a whole second, which would make the ten passes below slow.
    loop.keep_busy();
    auto [watched, peer] = loop.socket_pair();
    OnDescriptorZero zero(watched);
    // Stays unread during the first half, so the missing calls there are not for lack of data, and
    // the hooked record finds it ready later.
    ASSERT_EQ(write(peer, "zz", 2), 2);

    const int plain = inet_add_socket_core(loop.h(), 0, drain_one, nullptr, nullptr);
    ASSERT_GE(plain, 0) << "descriptor 0 is accepted";
    loop.start();
    ASSERT_TRUE(looptest::wait_passes(10));
    EXPECT_EQ(g_ready_calls.load(), 0) << "descriptor 0 never enters the read set by itself";

    ASSERT_EQ(inet_del_socket_core(loop.h(), plain), 0);
    ASSERT_GE(inet_add_socket_core(loop.h(), 0, drain_one, watch_descriptor_zero, nullptr), 0);
    ASSERT_TRUE(wait_until([] { return g_ready_calls.load() >= 1; }, 2000));
    EXPECT_EQ(g_ready_fd.load(), 0);
    // Stopped by hand: zero is declared after loop and so is destroyed first, which would change
    // descriptor 0 under a running loop.
    loop.stop();
}

struct TimerCount {
    std::atomic<int> calls{0};
};

void count_timer(void *arg)
{
    static_cast<TimerCount *>(arg)->calls.fetch_add(1);
}

// A pass that cannot select sleeps for its wait: with a timer of 5 ms the
// loop passes about as often as the timer fires, not as often as it can.
void expect_sleeping_passes(int passes, int timer_calls)
{
    EXPECT_GE(passes, 1);
    // Ten timer calls allow 25 passes, while a loop that did not sleep would make far more in the
    // same 50 ms.
    EXPECT_LE(passes, 2 * timer_calls + 5) << "the loop spins instead of sleeping";
}

TEST(LoopSockets, LoopWithNothingToSelectOnSleepsAndServesTimers)
{
    reset();
    Loop loop;
    // No wake-up socket, and descriptor 0 as the only watched one.
    close(loop.h()->timer_triger_fd);
    loop.h()->timer_triger_fd = -1;
    auto [watched, peer] = loop.socket_pair();
    OnDescriptorZero zero(watched);
    ASSERT_EQ(write(peer, "z", 1), 1);
    looptest::reset_passes();
    ASSERT_GE(inet_add_socket_core(loop.h(), 0, drain_one, looptest::count_pass, nullptr), 0);
    TimerCount timer;
    ASSERT_GE(inet_add_high_precision_timer_core(loop.h(), count_timer, &timer, 5, INET_TIMER_PERIODIC), 0);
    loop.start();
    ASSERT_TRUE(wait_until([&] { return timer.calls.load() >= 10; }, 3000));
    const int passes = looptest::passes();
    expect_sleeping_passes(passes, timer.calls.load());
    loop.stop();
    EXPECT_EQ(g_ready_calls.load(), 0);
}

// post_select runs in every dispatch pass, also in those where its own
// descriptor is not ready.
TEST(LoopSockets, PostSelectRunsInEveryDispatchPass)
{
    reset();
    Loop loop;
    auto [busy, busy_peer] = loop.socket_pair();
    auto [idle, idle_peer] = loop.socket_pair();
    (void)idle_peer;
    g_watched_fd = idle;
    ASSERT_GE(inet_add_socket_core(loop.h(), idle, count_only, nullptr, note_read_set), 0);
    ASSERT_GE(inet_add_socket_core(loop.h(), busy, drain_one, nullptr, nullptr), 0);
    // Makes five dispatch passes, in each of which the hook of the idle record has to run although
    // its own descriptor has nothing to read.
    ASSERT_EQ(write(busy_peer, "abcde", 5), 5); // one byte per pass
    loop.start();
    ASSERT_TRUE(wait_until([] { return g_ready_calls.load() == 5; }, 2000));
    loop.stop();
    EXPECT_EQ(g_ready_fd.load(), busy);
    EXPECT_GE(g_post_calls.load(), 5);
    EXPECT_EQ(g_post_saw_fd.load(), 0) << "the idle descriptor was never ready";
}

std::atomic<int> g_extra_fd{-1};

// The descriptor added here has no record, so no ready callback belongs to it and only post_select
// can notice it.
int add_extra_descriptor(int maxfd, fd_set *rd, fd_set *)
{
    return sock_fd_add(g_extra_fd.load(), maxfd, rd);
}

// A hook may watch a descriptor of its own through post_select; select is
// given the highest descriptor the hook returns, even when that descriptor
// is the only one to select on.
TEST(LoopSockets, HighestDescriptorFromAHookIsSelectedOn)
{
    reset();
    Loop loop;
    close(loop.h()->timer_triger_fd);
    loop.h()->timer_triger_fd = -1;
    auto [quiet, quiet_peer] = loop.socket_pair();
    (void)quiet_peer;
    OnDescriptorZero zero(quiet);
    auto [extra, extra_peer] = loop.socket_pair();
    g_extra_fd = extra;
    g_watched_fd = extra;
    ASSERT_EQ(write(extra_peer, "e", 1), 1);
    ASSERT_GE(inet_add_socket_core(loop.h(), 0, count_only, add_extra_descriptor, note_read_set), 0);
    loop.start();
    // The byte is never read, so the descriptor stays ready and the count may pass 1 before the
    // test looks.
    ASSERT_TRUE(wait_until([] { return g_post_saw_fd.load() >= 1; }, 3000));
    loop.stop();
    EXPECT_EQ(g_ready_calls.load(), 0) << "descriptor 0 itself is not in the set";
}

// select takes the highest descriptor plus one, and for INT_MAX that sum does not fit in an int.
int claim_highest_descriptor(int, fd_set *, fd_set *)
{
    return INT_MAX;
}

// A hook that claims a highest descriptor past the set does not break
// select: it is given no more than the set holds.
TEST(LoopSockets, HighestDescriptorPastTheSetIsCappedForSelect)
{
    reset();
    Loop loop;
    auto [hooked, hooked_peer] = loop.socket_pair();
    (void)hooked_peer;
    auto [watched, peer] = loop.socket_pair();
    ASSERT_GE(inet_add_socket_core(loop.h(), hooked, count_only, claim_highest_descriptor, nullptr), 0);
    ASSERT_GE(inet_add_socket_core(loop.h(), watched, drain_one, nullptr, nullptr), 0);
    ASSERT_EQ(write(peer, "w", 1), 1);
    loop.start();
    ASSERT_TRUE(wait_until([] { return g_ready_calls.load() == 1; }, 3000));
    loop.stop();
    EXPECT_EQ(g_ready_fd.load(), watched);
}

TEST(LoopSockets, ClosedDescriptorStopsDispatchButNotTimers)
{
    reset();
    Loop loop;
    auto [ready, ready_peer] = loop.socket_pair();
    int closed_pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, closed_pair), 0);
    looptest::reset_passes();
    const int closed_id = inet_add_socket_core(loop.h(), closed_pair[0], count_only, looptest::count_pass, nullptr);
    ASSERT_GE(closed_id, 0);
    close(closed_pair[0]); // still registered: every select now fails

    TimerCount timer;
    ASSERT_GE(inet_add_high_precision_timer_core(loop.h(), count_timer, &timer, 5, INET_TIMER_PERIODIC), 0);
    ASSERT_GE(inet_add_socket_core(loop.h(), ready, drain_one, nullptr, nullptr), 0);
    ASSERT_EQ(write(ready_peer, "r", 1), 1);
    loop.start();

    ASSERT_TRUE(wait_until([&] { return timer.calls.load() >= 10; }, 3000)) << "timers keep running";
    EXPECT_EQ(g_ready_calls.load(), 0) << "no socket is dispatched while select fails";
    const int passes = looptest::passes();
    expect_sleeping_passes(passes, timer.calls.load());

    ASSERT_EQ(inet_del_socket_core(loop.h(), closed_id), 0);
    ASSERT_TRUE(wait_until([] { return g_ready_calls.load() == 1; }, 2000));
    EXPECT_EQ(g_ready_fd.load(), ready);
    loop.stop();
    close(closed_pair[1]);
}

// A callback is given only the descriptor, but deleting takes the handler and the id, so both are
// kept here.
std::atomic<int> g_self_id{-1};
inet_handler *g_self_handler = nullptr;

// The delete only marks the record, and the loop frees it later, so the walk is not left on freed
// memory.
int read_then_delete_self(int fd)
{
    drain_one(fd);
    inet_del_socket_core(g_self_handler, g_self_id.load());
    return 0;
}

TEST(LoopSockets, CallbackDeletesItsOwnSocket)
{
    reset();
    Loop loop;
    loop.keep_busy();
    auto [watched, peer] = loop.socket_pair();
    g_watched_fd = watched;
    g_self_handler = loop.h();
    g_self_id = inet_add_socket_core(loop.h(), watched, read_then_delete_self, nullptr, note_read_set);
    ASSERT_GE(g_self_id.load(), 0);
    // The second byte keeps the descriptor readable, so a record that survived its own delete
    // would be called again.
    ASSERT_EQ(write(peer, "12", 2), 2);
    loop.start();
    ASSERT_TRUE(wait_until([] { return g_ready_calls.load() == 1; }, 2000));
    ASSERT_TRUE(wait_until([&] { return loop.socket_count() == 0; }, 2000)) << "freed by the loop";
    EXPECT_EQ(g_ready_calls.load(), 1) << "the second byte is left unread";
    EXPECT_EQ(g_post_calls.load(), 0) << "no hook of a record deleted by its own callback";
    loop.stop();
}

// A callback that closes a descriptor through close_after_walk still has it
// for the rest of the walk; it is closed once the walk is over.
std::atomic<int> g_open_in_walk{-1};
std::atomic<int> g_closing_id{-1};
inet_handler *g_closing_handler = nullptr;

// Deletes the record first, so that no later select is given the descriptor once it is closed.
// F_GETFD fails on a closed descriptor, so 1 means it was still open inside the callback.
int delete_and_close_after_walk(int fd)
{
    inet_del_socket_core(g_closing_handler, g_closing_id);
    corekit::inet_detail::close_after_walk(fd);
    g_open_in_walk = fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    return 0;
}

TEST(LoopSockets, DescriptorClosedDuringAWalkIsClosedAfterIt)
{
    Loop loop;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    g_closing_handler = loop.h();
    g_closing_id = inet_add_socket_core(loop.h(), pair[0], delete_and_close_after_walk, nullptr, nullptr);
    ASSERT_GE(g_closing_id.load(), 0);
    ASSERT_EQ(write(pair[1], "x", 1), 1);
    loop.start();
    ASSERT_TRUE(wait_until([] { return g_open_in_walk.load() != -1; }, 2000));
    EXPECT_EQ(g_open_in_walk.load(), 1);
    char byte;
    // recv gives 0 only once the other end is closed; while that is open with nothing queued, it
    // fails at once instead of blocking.
    EXPECT_TRUE(wait_until([&] { return recv(pair[1], &byte, 1, MSG_DONTWAIT) == 0; }, 2000)) << "closed after it";
    loop.stop();
    close(pair[1]);
}

// Wake-up: a timer added from another thread ends the loop's wait at once;
// a new socket waits for the next pass.

looptest::SharedU64 g_new_socket_first_pass_us;

// Adds nothing to the sets, so it returns the highest descriptor unchanged; a lower value could
// hide other sockets from select.
int note_first_pass(int maxfd, fd_set *, fd_set *)
{
    g_new_socket_first_pass_us.store_first(ostk_get_us());
    return maxfd;
}

void expect_timer_add_ends_a_one_second_wait(Loop &loop)
{
    loop.add_pass_probe();
    loop.start();
    // Pass 1 waits 1 ms; pass 2 and on wait 1 s (no timers).
    ASSERT_TRUE(looptest::wait_passes(2));
    const uint64_t wait_began = looptest::last_pass_us();
    std::this_thread::sleep_for(100ms);
    ASSERT_GE(inet_add_high_precision_timer_core(loop.h(), nothing, nullptr, 100000, INET_TIMER_ONCE), 0);
    ASSERT_TRUE(looptest::wait_passes(3));
    EXPECT_LT(looptest::last_pass_us() - wait_began, 700 * kMs);
}

TEST(LoopWakeup, TimerAddedFromAnotherThreadEndsAOneSecondWait)
{
    Loop loop;
    expect_timer_add_ends_a_one_second_wait(loop);
}

// The wake-up socket made while standard input is closed would be
// descriptor 0, which never enters a descriptor set.
TEST(LoopWakeup, TimerAddEndsTheWaitOfALoopMadeWithStandardInputClosed)
{
    // Must come before the Loop, whose wake-up socket would otherwise not meet a free descriptor
    // 0.
    looptest::StandardInputClosed no_stdin;
    Loop loop;
    expect_timer_add_ends_a_one_second_wait(loop);
}

TEST(LoopWakeup, SocketAddedFromAnotherThreadJoinsAtTheNextPass)
{
    Loop loop;
    loop.add_pass_probe();
    auto [watched, peer] = loop.socket_pair();
    (void)peer;
    loop.start();
    ASSERT_TRUE(looptest::wait_passes(2));
    const uint64_t wait_began = looptest::last_pass_us();
    g_new_socket_first_pass_us.store(0);
    ASSERT_GE(inet_add_socket_core(loop.h(), watched, count_only, note_first_pass, nullptr), 0);
    ASSERT_TRUE(wait_until([] { return g_new_socket_first_pass_us.load() != 0; }, 3000));
    // Pass 3 is due about 1000 ms after pass 2; a wake-up on adding the socket would run the hook
    // almost at once.
    EXPECT_GE(g_new_socket_first_pass_us.load() - wait_began, 900 * kMs);
    EXPECT_LE(looptest::passes(), 3) << "no pass came between";
}

} // namespace
