// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The process-wide loop behind the inet_* wrappers. inet_init works once
// per process, so these cases run in order in a binary of their own.
#include "corekit/inet/inet.h"
#include "tests/fixtures/capture_stdout.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/wakeup_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using testkit::StdoutCapture;
using testkit::wait_until;

std::atomic<int> g_calls{0};
char g_thread_name[17];

void note_call(void *)
{
    if (g_calls.load() == 0)
        prctl(PR_GET_NAME, g_thread_name, 0, 0, 0);
    g_calls.fetch_add(1);
}

std::atomic<int> g_ready{0};

int drain(int fd)
{
    char byte;
    if (read(fd, &byte, 1) == 1)
        g_ready.fetch_add(1);
    return 0;
}

const auto *const g_cleanup = ::testing::AddGlobalTestEnvironment(new testkit::RemoveWakeupFiles);

TEST(ProcessLoop, WrappersFailBeforeInit)
{
    EXPECT_EQ(inet_add_timer(note_call, nullptr, 1, INET_TIMER_ONCE), -1);
    EXPECT_EQ(inet_add_high_precision_timer(note_call, nullptr, 10, INET_TIMER_ONCE), -1);
    EXPECT_EQ(inet_del_timer(1), -1);
    EXPECT_EQ(inet_add_socket(3, drain, nullptr, nullptr), -1);
    EXPECT_EQ(inet_del_socket(1), -1);
    inet_start_loop(); // returns at once
}

TEST(ProcessLoop, InitOnceThenReportsItWasDone)
{
    {
        StdoutCapture out;
        EXPECT_EQ(inet_init(0), 0);
        EXPECT_EQ(out.stop(), "");
    }
    StdoutCapture out;
    EXPECT_EQ(inet_init(7), 0);
    EXPECT_EQ(out.stop(), "inetd has been initialized.\n");
}

TEST(ProcessLoop, ServesTimersAndSocketsOnAThreadNamedInetLoop)
{
    // There is no way to stop the process-wide loop: its thread ends with
    // the process.
    std::thread([] { inet_start_loop(); }).detach();

    const int id = inet_add_high_precision_timer(note_call, nullptr, 10, INET_TIMER_ONCE);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(wait_until([] { return g_calls.load() == 1; }, 2000));
    EXPECT_STREQ(g_thread_name, "inet_loop");
    EXPECT_EQ(inet_del_timer(id), -1) << "a fired one-shot timer is gone";

    const int periodic = inet_add_timer(note_call, nullptr, 1, INET_TIMER_PERIODIC);
    ASSERT_GE(periodic, 0);
    EXPECT_EQ(inet_del_timer(periodic), 0);

    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const int sock = inet_add_socket(fds[0], drain, nullptr, nullptr);
    ASSERT_GE(sock, 0);
    ASSERT_EQ(write(fds[1], "s", 1), 1);
    ASSERT_TRUE(wait_until([] { return g_ready.load() == 1; }, 3000));
    EXPECT_EQ(inet_del_socket(sock), 0);
    // Closed only once the loop has freed the record, so select never sees
    // a closed descriptor.
    ASSERT_TRUE(wait_until([&] { return inet_del_socket(sock) == -1; }, 3000));
    close(fds[0]);
    close(fds[1]);
}

} // namespace
