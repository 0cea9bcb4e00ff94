// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Field order and layout of the loop's records as seen by C callers of the
// platform ABI (ILP32 ARM EABI on the camera, LP64 on the build host).
#include "corekit/inet/inet.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

struct FieldCase {
    const char *field;
    size_t offset;
    size_t expected;
};

#if defined(__arm__) && !defined(__aarch64__)
// pthread_mutex_t is 24 bytes and uint64_t 8-aligned on ARM EABI.
constexpr size_t kHandlerSize = 140, kTimerSize = 40, kSocketSize = 28;
constexpr size_t kHandler[] = {0, 8, 16, 20, 24, 48, 52, 56, 120};
constexpr size_t kTimer[] = {0, 8, 12, 16, 24, 32, 36};
constexpr size_t kSocket[] = {0, 8, 12, 16, 20, 24};
#elif defined(__x86_64__)
constexpr size_t kHandlerSize = 176, kTimerSize = 56, kSocketSize = 48;
constexpr size_t kHandler[] = {0, 16, 32, 36, 40, 80, 84, 88, 152};
constexpr size_t kTimer[] = {0, 16, 20, 24, 32, 40, 48};
constexpr size_t kSocket[] = {0, 16, 20, 24, 32, 40};
#else
#define NO_EXPECTED_LAYOUT 1
#endif

#ifndef NO_EXPECTED_LAYOUT
void check(const FieldCase *cases, size_t count, const char *record)
{
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(cases[i].offset, cases[i].expected) << record << "." << cases[i].field;
}

TEST(InetLayout, Handler)
{
    const FieldCase cases[] = {
        {"sockets", offsetof(inet_handler, sockets), kHandler[0]},
        {"timers", offsetof(inet_handler, timers), kHandler[1]},
        {"initialized", offsetof(inet_handler, initialized), kHandler[2]},
        {"running", offsetof(inet_handler, running), kHandler[3]},
        {"mutex", offsetof(inet_handler, mutex), kHandler[4]},
        {"mutex_attr", offsetof(inet_handler, mutex_attr), kHandler[5]},
        {"timer_triger_fd", offsetof(inet_handler, timer_triger_fd), kHandler[6]},
        {"triger_path", offsetof(inet_handler, triger_path), kHandler[7]},
        {"thread_name", offsetof(inet_handler, thread_name), kHandler[8]},
    };
    check(cases, std::size(cases), "inet_handler");
    EXPECT_EQ(sizeof(inet_handler), kHandlerSize);
    EXPECT_EQ(sizeof(inet_handler::triger_path), 64u);
    EXPECT_EQ(sizeof(inet_handler::thread_name), 17u);
}

TEST(InetLayout, Timer)
{
    const FieldCase cases[] = {
        {"node", offsetof(inet_timer, node), kTimer[0]},     {"id", offsetof(inet_timer, id), kTimer[1]},
        {"repeat", offsetof(inet_timer, repeat), kTimer[2]}, {"interval", offsetof(inet_timer, interval), kTimer[3]},
        {"expire", offsetof(inet_timer, expire), kTimer[4]}, {"callback", offsetof(inet_timer, callback), kTimer[5]},
        {"arg", offsetof(inet_timer, arg), kTimer[6]},
    };
    check(cases, std::size(cases), "inet_timer");
    EXPECT_EQ(sizeof(inet_timer), kTimerSize);
}

TEST(InetLayout, Socket)
{
    const FieldCase cases[] = {
        {"node", offsetof(inet_socket, node), kSocket[0]},
        {"id", offsetof(inet_socket, id), kSocket[1]},
        {"fd", offsetof(inet_socket, fd), kSocket[2]},
        {"callback", offsetof(inet_socket, callback), kSocket[3]},
        {"pre_select", offsetof(inet_socket, pre_select), kSocket[4]},
        {"post_select", offsetof(inet_socket, post_select), kSocket[5]},
    };
    check(cases, std::size(cases), "inet_socket");
    EXPECT_EQ(sizeof(inet_socket), kSocketSize);
}
#endif

TEST(InetLayout, DescriptorSetsHoldWhatTheRecordsAreLaidOutFor)
{
    EXPECT_EQ(FD_SETSIZE, 1024);
    EXPECT_EQ(sizeof(fd_set) * 8, 1024u);
}

} // namespace
