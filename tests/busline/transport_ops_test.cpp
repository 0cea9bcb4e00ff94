// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Transport operations that do not depend on the router: socket options,
// argument checks, mutex slots, the operations table and its selection.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "busline/busline.h"
#include "busline/transport/transport_internal.h"
#include "tests/busline/wire_fixture.h"
#include "tests/fixtures/capture_stdout.h"
#include "tests/fixtures/child_process.h"

namespace {

using testkit::ChildProcess;
using testkit::StdoutCapture;
using wiretest::WireBuf;
using wiretest::without_lines;

// A plain local socket is enough for these tests, since the option calls under test work on any
// socket type and no netlink support is needed.
struct UnixSocket {
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    ~UnixSocket() { close(fd); }
};

TEST(TransportOptions, SendTimeoutSplitsMilliseconds)
{
    struct Case {
        uint32_t ms;
        long sec;
        long usec;
    };
    // The kernel keeps the timeout in clock ticks and may round it up by
    // less than one tick when read back.
    for (const Case c :
         {Case{10, 0, 10000}, Case{2500, 2, 500000}, Case{1000, 1, 0}, Case{UINT32_MAX, 4294967, 295000}}) {
        UnixSocket s;
        ASSERT_EQ(network_set_sndtimeo(s.fd, c.ms), 0);
        struct timeval tv = {};
        socklen_t len = sizeof tv;
        ASSERT_EQ(getsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, &len), 0);
        EXPECT_EQ(tv.tv_sec, c.sec) << c.ms;
        EXPECT_GE(tv.tv_usec, c.usec) << c.ms;
        EXPECT_LT(tv.tv_usec, c.usec + 10000) << c.ms;
    }
}

// The library's millisecond clock (log routing's and the host tap's
// intervals) is the monotonic clock's milliseconds, cut to 32 bits.
TEST(BusClock, MillisecondsOfTheMonotonicClockIn32Bits)
{
    const auto now_ms = [] {
        struct timespec ts = {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    };
    for (int i = 0; i < 100; i++) {
        const uint64_t before = now_ms();
        const uint32_t read = busline::monotonic_ms();
        const uint64_t after = now_ms();
        ASSERT_LE(static_cast<uint32_t>(read - static_cast<uint32_t>(before)), static_cast<uint32_t>(after - before))
            << "read " << read << " between " << before << " and " << after;
    }
}

TEST(TransportOptions, NonBlockingAndReceiveBuffer)
{
    UnixSocket s;
    const int before = fcntl(s.fd, F_GETFL);
    ASSERT_EQ(network_set_nonblocking(s.fd), 0);
    // The flag has to be added to the ones already set. F_SETFL replaces the status flags, so the
    // setter must read them first.
    EXPECT_EQ(fcntl(s.fd, F_GETFL), before | O_NONBLOCK);

    ASSERT_EQ(network_set_rcvbuf(s.fd, 0x20000), 0);
    int bytes = 0;
    socklen_t len = sizeof bytes;
    ASSERT_EQ(getsockopt(s.fd, SOL_SOCKET, SO_RCVBUF, &bytes, &len), 0);
    // Linux doubles the requested size for its own bookkeeping and limits it by a system setting,
    // so only a lower bound can be checked.
    EXPECT_GE(bytes, 0x20000);
}

TEST(TransportOptions, FailuresNameTheCallAndTheError)
{
    struct Case {
        const char *name;
        // The lambdas capture nothing and so convert to plain function pointers, which lets calls
        // with different parameters share one table.
        int (*op)();
        const char *expected;
    };
    const Case cases[] = {
        {"nonblocking", [] { return network_set_nonblocking(-1); },
         "[network_set_nonblocking()]:[N]: fcntl F_GETFL: Bad file descriptor\n"},
        {"rcvbuf", [] { return network_set_rcvbuf(-1, 1); },
         "[network_set_rcvbuf()]:[N]: setsockopt SO_RCVBUF: Bad file descriptor\n"},
        {"sndtimeo", [] { return network_set_sndtimeo(-1, 10); },
         "[network_set_sndtimeo()]:[N]: setsockopt SO_SNDTIMEO: Bad file descriptor\n"},
        {"bind", [] { return network_bind(-1, 1, 0); }, "[network_bind()]:[N]: bind: Bad file descriptor\n"},
    };
    for (const Case &c : cases) {
        // The capture is created anew in each round, so the expected text is that of one call
        // alone.
        StdoutCapture out;
        EXPECT_EQ(c.op(), -1) << c.name;
        EXPECT_EQ(without_lines(out.stop()), c.expected) << c.name;
    }
}

TEST(TransportOptions, BusSocketNeedsTheKernelRouter)
{
    StdoutCapture out;
    const int fd = network_init();
    // errno is saved at once because stopping the capture and building strings may change it.
    const int err = errno;
    const std::string text = without_lines(out.stop());
    // Both outcomes are accepted, since the running kernel decides which one occurs: a usable
    // descriptor with no output, or -1 with exactly one message that names the error.
    if (fd >= 0) {
        EXPECT_EQ(text, "");
        close(fd);
        return;
    }
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(text, std::string("[network_init()]:[N]: socket: ") + strerror(err) + "\n");
}

TEST(TransportArguments, InvalidParametersSendAndReceiveNothing)
{
    UnixSocket s;
    WireBuf buf;
    buf.fill(0xAB);
    uint32_t len = 0;
    uint32_t from = 0;
    const std::string send_text = "[network_send()]:[N]: sock_send_netlink(): invalid parameter: Invalid argument\n";
    const std::string recv_text =
        "[network_receive()]:[N]: sock_receive_netlink(): invalid parameter: Invalid argument\n";
    // Both tables must reject the same arguments with the same text, so a caller sees no
    // difference between the routers. The cast gives the two list entries one common pointer type.
    for (const network_module *table :
         {static_cast<const network_module *>(&g_network_module), &busline::host_network_module}) {
        {
            StdoutCapture out;
            // Each call has a single bad argument and valid ones otherwise, so every check is
            // proven on its own.
            EXPECT_EQ(table->send(-1, buf.msg, 24, 1, 0, 1), -1);
            EXPECT_EQ(table->send(s.fd, nullptr, 24, 1, 0, 1), -1);
            EXPECT_EQ(without_lines(out.stop()), send_text + send_text);
        }
        {
            StdoutCapture out;
            EXPECT_EQ(table->receive(-1, buf.msg, 24, &len, &from), -1);
            EXPECT_EQ(table->receive(s.fd, nullptr, 24, &len, &from), -1);
            EXPECT_EQ(table->receive(s.fd, buf.msg, 24, nullptr, &from), -1);
            EXPECT_EQ(table->receive(s.fd, buf.msg, 24, &len, nullptr), -1);
            EXPECT_EQ(without_lines(out.stop()), recv_text + recv_text + recv_text + recv_text);
        }
    }
    // The header goes into the room in front of the message, so the 0xAB fill would be gone if a
    // rejected send had begun to write it.
    EXPECT_EQ(buf.room[0], 0xAB) << "header room untouched";
}

TEST(TransportMutex, SlotDiscipline)
{
    // The slot has to start as null, because init_mutex() takes a non-null slot for one already in
    // use.
    pthread_mutex_t *slot = nullptr;
    ASSERT_EQ(init_mutex(&slot), 0);
    ASSERT_NE(slot, nullptr);
    pthread_mutex_t *first = slot;
    {
        StdoutCapture out;
        // A second init must leave the pointer alone; overwriting it would lose the first mutex
        // while others may still hold it.
        EXPECT_EQ(init_mutex(&slot), -1);
        EXPECT_EQ(without_lines(out.stop()), "[init_mutex()]:[N]: mutex cannot be initialized twice!\n");
        EXPECT_EQ(slot, first);
    }
    EXPECT_EQ(send_mutex_lock(slot), 0);
    // EBUSY shows that send_mutex_lock() really took the mutex, and trylock finds this out without
    // blocking the test.
    EXPECT_EQ(pthread_mutex_trylock(slot), EBUSY);
    EXPECT_EQ(send_mutex_unlock(slot), 0);
    EXPECT_EQ(destroy_mutex(&slot), 0);
    // The cleared slot is what lets the second destroy below be detected instead of touching a
    // mutex that is gone.
    EXPECT_EQ(slot, nullptr);
    {
        StdoutCapture out;
        EXPECT_EQ(destroy_mutex(&slot), -1);
        const std::string text = without_lines(out.stop());
        // Only the start is compared, which leaves the error text after the colon open.
        EXPECT_EQ(text.rfind("[destroy_mutex()]:[N]: pthread_mutex_t is null: ", 0), 0u) << text;
    }
    {
        StdoutCapture out;
        // These calls pass no slot at all, which is a different case from a slot that holds null
        // and gives a different message.
        EXPECT_EQ(init_mutex(nullptr), -1);
        EXPECT_EQ(destroy_mutex(nullptr), -1);
        EXPECT_NE(send_mutex_lock(nullptr), 0);
        EXPECT_NE(send_mutex_unlock(nullptr), 0);
        EXPECT_EQ(without_lines(out.stop()), "[init_mutex()]:[N]: mutex is null!\n"
                                             "[destroy_mutex()]:[N]: mutex is null!\n"
                                             "[send_mutex_lock()]:[N]: mutex is null!\n"
                                             "[send_mutex_unlock()]:[N]: mutex is null!\n");
    }
}

TEST(TransportMutex, DestroyingAHeldMutexKeepsIt)
{
    pthread_mutex_t *slot = nullptr;
    ASSERT_EQ(init_mutex(&slot), 0);
    ASSERT_EQ(send_mutex_lock(slot), 0);
    StdoutCapture out;
    // glibc refuses to destroy a locked mutex with EBUSY. The slot must then stay filled, or the
    // holder could no longer unlock it.
    EXPECT_EQ(destroy_mutex(&slot), -1);
    EXPECT_EQ(without_lines(out.stop()),
              std::string("[destroy_mutex()]:[N]: pthread_mutex_destroy: ") + strerror(EBUSY) + "\n");
    ASSERT_NE(slot, nullptr);
    // Without the unlock the next destroy would fail in the same way and the mutex would stay
    // allocated.
    send_mutex_unlock(slot);
    EXPECT_EQ(destroy_mutex(&slot), 0);
}

TEST(TransportTable, SlotsInOrder)
{
    // Neighbouring slots such as mutex_lock and mutex_unlock take the same arguments, so a swapped
    // pair would compile; only the addresses reveal it. The netlink functions are expected, so the
    // test must not run with BUSLINE_ROUTER set to host.
    const network_module &t = g_network_module;
    EXPECT_EQ(t.init, &network_init);
    EXPECT_EQ(t.set_nonblocking, &network_set_nonblocking);
    EXPECT_EQ(t.set_rcvbuf, &network_set_rcvbuf);
    EXPECT_EQ(t.set_sndtimeo, &network_set_sndtimeo);
    EXPECT_EQ(t.bind, &network_bind);
    EXPECT_EQ(t.send, &network_send);
    EXPECT_EQ(t.receive, &network_receive);
    EXPECT_EQ(t.release, &network_release);
    EXPECT_EQ(t.mutex_init, &init_mutex);
    EXPECT_EQ(t.mutex_destroy, &destroy_mutex);
    EXPECT_EQ(t.mutex_lock, &send_mutex_lock);
    EXPECT_EQ(t.mutex_unlock, &send_mutex_unlock);
}

// Loads a fresh copy of the shared library in a child process with the
// given router variable and reports whether its table uses the host router.
int loaded_table_is_host(const char *router)
{
    // The child keeps the changed environment and the loaded library away from the other tests.
    // The variable has to be set before dlopen(), because the table is examined as loading left
    // it. Codes 10 and 11 keep a failed load apart from the answers 0 and 1.
    ChildProcess child = ChildProcess::fork_fn([router] {
        if (router != nullptr)
            setenv("BUSLINE_ROUTER", router, 1);
        else
            unsetenv("BUSLINE_ROUTER");
        void *lib = dlopen(BUSLINE_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr)
            return 10;
        auto *table = static_cast<network_module *>(dlsym(lib, "g_network_module"));
        // The address is taken from the loaded copy, since a network_init linked into the test
        // program may have another one.
        void *netlink_init = dlsym(lib, "network_init");
        if (table == nullptr || netlink_init == nullptr)
            return 11;
        // Any init function other than the netlink one counts as the host router.
        return reinterpret_cast<void *>(table->init) == netlink_init ? 0 : 1;
    });
    return child.wait(10000);
}

TEST(TransportTable, HostRouterChosenByEnvironment)
{
    EXPECT_EQ(loaded_table_is_host(nullptr), 0);
    // A value other than "host" gives the same netlink table as an unset variable.
    EXPECT_EQ(loaded_table_is_host("kernel"), 0);
    EXPECT_EQ(loaded_table_is_host("host"), 1);
}

} // namespace
