// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Creating handlers, the wake-up socket, thread naming, stop and restart.
#include "corekit/clock/clock.h"
#include "corekit/inet/inet.h"
#include "corekit/inet/inet_internal.h"
#include "tests/corekit/loop_fixture.h"
#include "tests/fixtures/capture_stdout.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/descriptors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer holds freed chunks back (its quarantine) to catch late
// uses; the cases that predict where the next handler goes (below) need
// them handed out again at once. The other loop tests keep the quarantine.
extern "C" const char *__asan_default_options()
{
    return "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
}
#endif

namespace {

using looptest::Loop;
using testkit::ChildProcess;
using testkit::StdoutCapture;
using testkit::SyncPipe;
using testkit::wait_until;

// Rebuilds the path from the process ID and the low 32 bits of the record's address. On a 64-bit
// host the cast drops the upper half, so the number is not the full pointer.
std::string wakeup_path_for(const void *record)
{
    char path[64];
    snprintf(path, sizeof path, "/tmp/inet_triger_%d_%u", static_cast<int>(getpid()),
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(record)));
    return path;
}

TEST(LoopHandler, InitCoreSetsUpListsMutexAndANonBlockingWakeupSocket)
{
    // A null name selects the default, "inet_loop", checked below.
    Loop loop(nullptr);
    inet_handler *h = loop.h();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->initialized, 1);
    EXPECT_EQ(h->running, 0);
    EXPECT_EQ(list_empty(&h->sockets), 1);
    EXPECT_EQ(list_empty(&h->timers), 1);
    EXPECT_STREQ(h->thread_name, "inet_loop");
    EXPECT_EQ(std::string(h->triger_path), wakeup_path_for(h));

    // The attribute object stays in the handler, so the type can be read back from it. A recursive
    // mutex can be locked again by the thread that already holds it.
    int type = -1;
    ASSERT_EQ(pthread_mutexattr_gettype(&h->mutex_attr, &type), 0);
    EXPECT_EQ(type, PTHREAD_MUTEX_RECURSIVE);
    ASSERT_GE(h->timer_triger_fd, 0);
    EXPECT_NE(fcntl(h->timer_triger_fd, F_GETFL) & O_NONBLOCK, 0);
    struct stat st = {};
    // Binding a Unix socket creates a file, so its presence and type show that the bind happened
    // at the stored path.
    ASSERT_EQ(stat(h->triger_path, &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

// The field has 17 bytes, 16 for the name and one for the terminator. A name of exactly 16 is kept
// whole, and a longer one is cut without an error.
TEST(LoopHandler, ThreadNameKeepsAtMostSixteenBytes)
{
    const struct {
        const char *given;
        const char *kept;
    } cases[] = {
        {"cam", "cam"},
        {"exactly16bytes!!", "exactly16bytes!!"},
        {"a_much_longer_thread_name", "a_much_longer_th"},
    };
    for (const auto &c : cases) {
        Loop loop(c.given);
        EXPECT_STREQ(loop.h()->thread_name, c.kept) << c.given;
    }
}

// The handler's address names its socket file, so the test predicts where
// the allocator puts the next handler: freeing eight chunks of its size
// fills the per-thread cache (where malloc takes the last one freed) and
// leaves the eighth in the bin calloc takes from. A file at both paths
// covers either allocation.
struct PredictedHandlerPaths {
    static constexpr int kChunks = 8;
    // Stays allocated until the destructor, so the object has to outlive the inet_init_core() call
    // whose address it predicts.
    void *guard = nullptr;
    char path[2][64];

    PredictedHandlerPaths()
    {
        void *chunks[kChunks];
        for (auto &chunk : chunks)
            chunk = malloc(sizeof(inet_handler));
        guard = malloc(sizeof(inet_handler)); // keeps the last one off the top chunk
        // The chunks are freed in index order, so index 6 is the seventh and last to enter the
        // per-thread cache and index 7 the one that overflows it. The paths are written first,
        // while the pointers are still valid.
        format(path[0], chunks[kChunks - 2]);
        format(path[1], chunks[kChunks - 1]);
        for (auto &chunk : chunks)
            free(chunk);
    }
    ~PredictedHandlerPaths() { free(guard); }

    static void format(char *out, const void *record)
    {
        snprintf(out, 64, "/tmp/inet_triger_%d_%u", static_cast<int>(getpid()),
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(record)));
    }
};

// Takes apart a handler the loop never ran.
void discard(inet_handler *h)
{
    // Closing a Unix socket doesn't remove its file, so the unlink is needed too. It must come
    // before the free because the path is stored inside the handler. No loop may be running on h,
    // and h is gone afterwards.
    close(h->timer_triger_fd);
    unlink(h->triger_path);
    pthread_mutex_destroy(&h->mutex);
    pthread_mutexattr_destroy(&h->mutex_attr);
    free(h);
}

// Each wake-up socket has a sender connected to it. A handler taken apart
// by hand leaves its sender behind; the next handler whose wake-up socket
// gets the same descriptor closes it, so descriptors do not grow over
// re-initialisations.
TEST(LoopHandler, ReinitialisingOverAHandlerTakenApartLeaksNoDescriptor)
{
    discard(inet_init_core(0, nullptr)); // the first sender of this descriptor
    const size_t before = testkit::open_descriptors();
    for (int i = 0; i < 20; ++i) {
        inet_handler *h = inet_init_core(0, nullptr);
        ASSERT_NE(h, nullptr);
        discard(h);
    }
    EXPECT_EQ(testkit::open_descriptors(), before);
}

looptest::SharedU64 g_fired_us; // no 64-bit atomics on ARMv5

// Wake-ups go through the connected sender, which needs no look-up of the
// path: a loop whose socket file was removed (a cleaner of /tmp) is still
// woken at once by a timer added on another thread.
TEST(LoopHandler, WakeupReachesTheLoopAfterItsSocketFileIsRemoved)
{
    Loop loop;
    loop.start();
    // The loop has nothing to serve: it waits in a 1 s select.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(unlink(loop.h()->triger_path), 0);
    g_fired_us.store(0);
    const uint64_t added = ostk_get_us();
    ASSERT_GE(inet_add_high_precision_timer_core(
                  loop.h(), [](void *) { g_fired_us.store(ostk_get_us()); }, nullptr, 10, 1),
              0);
    ASSERT_TRUE(wait_until([] { return g_fired_us.load() != 0; }, 3000));
    EXPECT_LT(g_fired_us.load() - added, 300000u) << "the loop was not woken";
    // Loop::stop pokes through the path: a timer wakes it instead.
    inet_stop_loop_core(loop.h());
    ASSERT_GE(inet_add_high_precision_timer_core(
                  loop.h(), [](void *) {}, nullptr, 1, 1),
              0);
}

TEST(LoopHandler, FileAtTheWakeupPathMakesInitFail)
{
    // The prediction can miss, so the test gets three tries and then skips instead of failing.
    for (int attempt = 0; attempt < 3; ++attempt) {
        StdoutCapture out;
        inet_handler *h = nullptr;
        {
            PredictedHandlerPaths predicted;
            for (const char *path : predicted.path) {
                // O_EXCL makes this fail if something is already at the path, so the file in the
                // way is surely the empty regular one made here.
                const int squatter = open(path, O_CREAT | O_EXCL | O_WRONLY, 0600);
                ASSERT_GE(squatter, 0) << path;
                close(squatter);
            }
            h = inet_init_core(0, "squatted");
            for (const char *path : predicted.path)
                unlink(path);
        }
        const std::string printed = out.stop();
        // A null handler means one of the files was hit. Two lines are expected: the first from
        // the bind step, the second from the init that gives up because of it.
        if (!h) {
            EXPECT_EQ(printed, "udp set bind socket failed!\ninit timer_triger_fd error.\n");
            return;
        }
        // Another address was handed out; take this handler apart and retry.
        discard(h);
    }
    GTEST_SKIP() << "this allocator does not hand back a freed chunk at once";
}

// Leaves a socket file at path that nobody is bound to, as a process that
// was killed leaves its wake-up socket.
bool leave_stale_socket(const char *path)
{
    // Closing the only descriptor without an unlink leaves a socket file with no owner. The result
    // is false if the bind failed, for example because the path was taken.
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
    const bool bound = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    return bound;
}

// lstat() doesn't follow links, so a symbolic link to a socket doesn't count.
bool is_socket_file(const char *path)
{
    struct stat st = {};
    return lstat(path, &st) == 0 && S_ISSOCK(st.st_mode);
}

// One datagram sent to path arrives on fd.
bool receives_at(int fd, const char *path)
{
    const int sender = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
    const char byte = 'w';
    const bool sent = sendto(sender, &byte, 1, 0, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 1;
    close(sender);
    char got = 0;
    // A local datagram is queued at the receiver by the time sendto() returns, so a receive that
    // doesn't wait is enough. No loop may be reading fd, or it could take the byte first.
    return sent && recv(fd, &got, 1, MSG_DONTWAIT) == 1 && got == byte;
}

// A supervisor restarts a crashed service, and pids wrap: the new process
// may get the path of a dead one. Its stale socket is replaced.
TEST(LoopHandler, StaleSocketAtTheWakeupPathIsReplaced)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        StdoutCapture out;
        inet_handler *h = nullptr;
        bool at_predicted = false;
        {
            PredictedHandlerPaths predicted;
            for (const char *path : predicted.path)
                ASSERT_TRUE(leave_stale_socket(path)) << path;
            h = inet_init_core(0, "restarted");
            for (const char *path : predicted.path) {
                // The path the handler bound must stay, or the datagram check below would find
                // nothing there. The other stale file is removed here.
                if (h && strcmp(path, h->triger_path) == 0)
                    at_predicted = true;
                else
                    unlink(path);
            }
        }
        EXPECT_EQ(out.stop(), "");
        // Unlike the test with regular files, a null handler is a failure on every attempt: a
        // stale socket must never block the start.
        ASSERT_NE(h, nullptr) << "a stale socket of this user blocked the start";
        // Only a handler that landed on a prepared path proves the replacement. Any other is
        // discarded and the attempt repeated.
        if (at_predicted) {
            EXPECT_TRUE(receives_at(h->timer_triger_fd, h->triger_path));
            discard(h);
            return;
        }
        discard(h);
    }
    GTEST_SKIP() << "this allocator does not hand back a freed chunk at once";
}

// The bind step on its own, at a path the test chooses: which files at the
// path are replaced and which make it fail (and stay as they were).
class WakeupPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process ID keeps test processes running side by side apart, and the unlink clears
        // what an earlier run with the same ID left.
        snprintf(path, sizeof path, "/tmp/ck_wakeup_test_%d", static_cast<int>(getpid()));
        unlink(path);
    }
    void TearDown() override { unlink(path); }

    // wakeup_open on the path: the descriptor or -1, and what it printed.
    int open_wakeup(std::string *printed)
    {
        StdoutCapture out;
        const int fd = corekit::inet_detail::wakeup_open(path);
        *printed = out.stop();
        return fd;
    }

    // A process that bound its wake-up socket at the path and waits.
    ChildProcess bound_in_child()
    {
        SyncPipe bound;
        // The child never closes the descriptor, so its socket stays live while it sits in
        // pause(). The signal goes out only after the bind, so the parent can't reach the path too
        // early.
        ChildProcess child = ChildProcess::fork_fn([this, &bound] {
            if (corekit::inet_detail::wakeup_open(path) < 0)
                return 1;
            bound.signal();
            pause();
            return 0;
        });
        // If the bind isn't reported within five seconds the child is killed, and the callers'
        // check that it is running then fails.
        if (bound.wait(5000) != 'r')
            child.kill(SIGKILL);
        return child;
    }

    // Only the bind step's line is expected, since inet_init_core(), which adds the second one,
    // isn't involved. A descriptor returned against expectation is closed so it doesn't leak into
    // the next test.
    void expect_refused()
    {
        std::string printed;
        const int fd = open_wakeup(&printed);
        if (fd >= 0)
            close(fd);
        EXPECT_LT(fd, 0);
        EXPECT_EQ(printed, "udp set bind socket failed!\n");
    }

    char path[64];
};

TEST_F(WakeupPath, SocketOfAKilledProcessIsReplaced)
{
    ChildProcess crashed = bound_in_child();
    ASSERT_TRUE(crashed.running());
    // SIGKILL leaves the process no chance to run exit handlers. The kernel closes its socket, but
    // the file stays.
    crashed.kill(SIGKILL);
    ASSERT_TRUE(is_socket_file(path)) << "a killed process leaves its socket file";

    std::string printed;
    const int fd = open_wakeup(&printed);
    EXPECT_EQ(printed, "");
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(receives_at(fd, path));
    close(fd);
}

TEST_F(WakeupPath, LiveSocketStaysAndRefuses)
{
    ChildProcess owner = bound_in_child();
    ASSERT_TRUE(owner.running());
    expect_refused();
    // Still the owner's: a datagram to the path is taken.
    const int sender = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
    // Sending to a socket file whose owner is gone fails with "connection refused", so a
    // successful send shows that the owner's socket is still bound there.
    EXPECT_EQ(sendto(sender, "x", 1, 0, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 1);
    close(sender);
    owner.kill(SIGKILL);
}

TEST_F(WakeupPath, RegularFileStaysAndRefuses)
{
    const int file = open(path, O_CREAT | O_EXCL | O_WRONLY, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, "keep", 4), 4);
    close(file);
    expect_refused();
    struct stat st = {};
    // Type and size together show that the file was neither replaced nor truncated: the four bytes
    // of "keep" are still there.
    ASSERT_EQ(lstat(path, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 4);
}

// Another user's socket is not ours to remove, stale or not.
TEST_F(WakeupPath, StaleSocketOfAnotherUserStaysAndRefuses)
{
    ASSERT_TRUE(leave_stale_socket(path));
    // Picks an ID that differs from the current user's, so the ownership check has something to
    // refuse. Giving a file away normally needs root; without it the test skips.
    const uid_t other = geteuid() == 65534 ? 65533 : 65534;
    if (chown(path, other, other) != 0)
        GTEST_SKIP() << "cannot give the socket file to another user here";
    expect_refused();
    struct stat st = {};
    ASSERT_EQ(lstat(path, &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_uid, other);
}

TEST(LoopHandler, WakeupSocketThatDoesNotFitADescriptorSetIsRefused)
{
    // Runs in a child because it raises the descriptor limit and uses up the descriptors. Exit
    // code 77 means the limit can't be raised, 78 that the descriptors ran out early, 1 that a
    // handler was created and 2 that the printed text was wrong.
    auto child = ChildProcess::fork_fn([] {
        rlimit limit = {};
        getrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_max < 1100)
            return 77;
        // 1100 leaves room above FD_SETSIZE, so creating the socket itself can succeed and the
        // refusal comes from its number, not from a lack of descriptors.
        limit.rlim_cur = 1100;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return 77;
        StdoutCapture out;
        // Take every descriptor below FD_SETSIZE.
        for (;;) {
            // dup() returns the lowest free number. Once it gives 1023, all below 1024 are in use
            // and the next socket gets 1024 or more, which an fd_set can't hold.
            const int fd = dup(2);
            if (fd < 0)
                return 78;
            if (fd >= FD_SETSIZE - 1)
                break;
        }
        inet_handler *h = inet_init_core(0, nullptr);
        const std::string printed = out.stop();
        if (h)
            return 1;
        return printed == "create sock failed!\ninit timer_triger_fd error.\n" ? 0 : 2;
    });
    const int status = child.wait(10000);
    if (status == 77)
        GTEST_SKIP() << "cannot raise the descriptor limit past FD_SETSIZE";
    EXPECT_EQ(status, 0);
}

// A process that exits normally takes its wake-up files with it; a forked
// child that exits leaves its parent's, and a killed process leaves its own
// (the next one at that path replaces it).
TEST(LoopHandler, NormalExitRemovesTheWakeupFilesOfThatProcessOnly)
{
    SyncPipe paths;
    auto child = ChildProcess::fork_fn([&paths] {
        // One handler is running at exit and one never ran; the files of both have to go.
        inet_handler *running = inet_init_core(0, nullptr);
        inet_handler *idle = inet_init_core(0, nullptr);
        if (!running || !idle)
            return 1;
        std::thread([running] { inet_start_loop_core(running); }).detach();
        // The grandchild inherits both handlers and any exit handlers, and exit() runs those. The
        // parent's two files must still be there afterwards.
        ChildProcess grandchild = ChildProcess::fork_fn([]() -> int { exit(0); });
        if (grandchild.wait(5000) != 0 || access(running->triger_path, F_OK) != 0 ||
            access(idle->triger_path, F_OK) != 0)
            return 2;
        // Both fixed-size path fields go out in one write of 128 bytes, which a pipe passes on in
        // one piece, so the single read below gets them whole.
        char both[2 * sizeof running->triger_path] = {};
        memcpy(both, running->triger_path, sizeof running->triger_path);
        memcpy(both + sizeof running->triger_path, idle->triger_path, sizeof idle->triger_path);
        if (write(paths.write_fd(), both, sizeof both) != static_cast<ssize_t>(sizeof both))
            return 3;
        exit(0);
    });
    char both[2 * sizeof(inet_handler::triger_path)] = {};
    ASSERT_EQ(read(paths.read_fd(), both, sizeof both), static_cast<ssize_t>(sizeof both));
    ASSERT_EQ(child.wait(10000), 0);
    // The second path starts one field length into the buffer, and each ends at its own
    // terminator.
    for (const char *path : {both, both + sizeof(inet_handler::triger_path)}) {
        struct stat st = {};
        EXPECT_NE(lstat(path, &st), 0) << path << " is still there";
        unlink(path);
    }
}

std::atomic<int> g_name_calls{0};
char g_name_seen[2][17];

void note_thread_name(void *)
{
    // Runs on the loop's thread, so prctl() reads that thread's name. The count goes up only after
    // the name is stored, so whoever sees the new count can read the name. Calls after the second
    // leave the array alone.
    const int n = g_name_calls.load();
    if (n < 2)
        prctl(PR_GET_NAME, g_name_seen[n], 0, 0, 0);
    g_name_calls.fetch_add(1);
}

TEST(LoopHandler, StopAndRestartServesTimersAgainAndNamesTheThreadEachTime)
{
    Loop loop("ck_restart");
    g_name_calls = 0;
    ASSERT_GE(inet_add_high_precision_timer_core(loop.h(), note_thread_name, nullptr, 5, INET_TIMER_ONCE), 0);
    loop.start();
    ASSERT_TRUE(wait_until([] { return g_name_calls.load() == 1; }, 2000));
    loop.stop();
    EXPECT_EQ(loop.h()->running, 0);

    ASSERT_GE(inet_add_high_precision_timer_core(loop.h(), note_thread_name, nullptr, 5, INET_TIMER_ONCE), 0);
    loop.start();
    ASSERT_TRUE(wait_until([] { return g_name_calls.load() == 2; }, 2000));
    loop.stop();
    EXPECT_STREQ(g_name_seen[0], "ck_restart");
    EXPECT_STREQ(g_name_seen[1], "ck_restart");
}

TEST(LoopHandler, NullHandlerIsRefusedEverywhere)
{
    inet_start_loop_core(nullptr); // returns at once
    inet_stop_loop_core(nullptr);
    EXPECT_EQ(inet_del_socket_core(nullptr, 1), -1);
    EXPECT_EQ(inet_del_timer_core(nullptr, 1), -1);
}

// Internals --------------------------------------------------------------

using corekit::inet_detail::draw_id;
using corekit::inet_detail::periodic_due;

// A timer due at e calls once for each grid point reached, the present one included: 350 ms late
// with a period of 100 ms gives 3 + 1 = 4 calls, the next at e + 400 ms, 50 ms away. Lateness
// never shifts the grid, and a point reached exactly counts as due.
TEST(LoopInternals, PeriodicDueKeepsTheGrid)
{
    constexpr uint64_t ms = 1000;
    const uint64_t e = 5000 * ms;
    const struct {
        const char *name;
        uint64_t now;
        uint64_t period;
        uint64_t calls;
        uint64_t wait;
        uint64_t next;
    } cases[] = {
        {"exactly on time", e, 100 * ms, 1, 100 * ms, e + 100 * ms},
        {"a little late", e + 1, 100 * ms, 1, 100 * ms - 1, e + 100 * ms},
        {"350 ms late", e + 350 * ms, 100 * ms, 4, 50 * ms, e + 400 * ms},
        {"exactly two periods late", e + 200 * ms, 100 * ms, 3, 100 * ms, e + 300 * ms},
        {"one second period", e + 999 * ms, 1000 * ms, 1, 1 * ms, e + 1000 * ms},
    };
    for (const auto &c : cases) {
        const auto due = periodic_due(c.now, e, c.period);
        EXPECT_EQ(due.calls, c.calls) << c.name;
        EXPECT_EQ(due.wait_us, c.wait) << c.name;
        EXPECT_EQ(due.next_expire, c.next) << c.name;
    }
}

TEST(LoopInternals, IdIsAddressXorRandomAndRedrawnOnCollision)
{
    list_head timers;
    INIT_LIST_HEAD(&timers);
    inet_timer record = {};
    // Both the masked address and random() stay below 2^31, so their XOR is never negative and
    // can't be mistaken for the error value -1.
    const uint32_t base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&record)) & 0x7FFFFFFFu;

    // The same seed gives the same sequence, so the expected IDs are computed first and the seed
    // is set again before each call to draw_id().
    srandom(12345);
    const int32_t first = static_cast<int32_t>(base ^ static_cast<uint32_t>(random()));
    const int32_t second = static_cast<int32_t>(base ^ static_cast<uint32_t>(random()));

    srandom(12345);
    EXPECT_EQ(draw_id(&record, &timers), first);

    // A record already holding the first draw, deleted or not, forces a redraw.
    inet_timer holder = {};
    holder.id = first;
    holder.callback = nullptr;
    list_add(&holder.node, &timers);
    srandom(12345);
    // The first draw equals the holder's ID and is thrown away, so the second is returned. The
    // null callback doesn't free the ID for reuse.
    EXPECT_EQ(draw_id(&record, &timers), second);
    EXPECT_GE(second, 0);
}

} // namespace
