// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Field order and layout of the loop's records as seen by C callers of the
// platform ABI (ILP32 ARM EABI on the camera, LP64 on the build host).
#include "corekit/inet/inet.h"

#include "tests/fixtures/layout_table.h"

#include <cstddef>

namespace {

#ifndef CK_NO_EXPECTED_LAYOUT
// clang-format off
// pthread_mutex_t is 24 bytes on ARM EABI, 40 on amd64.
TEST(InetLayout, Handler)
{
    testkit::expect_layout(CK_LAYOUT_RECORD(inet_handler, CK_ABI(140, 176), CK_ABI(4, 8)), {
        CK_LAYOUT_FIELD(inet_handler, sockets, 0, CK_ABI(8, 16)),
        CK_LAYOUT_FIELD(inet_handler, timers, CK_ABI(8, 16), CK_ABI(8, 16)),
        CK_LAYOUT_FIELD(inet_handler, initialized, CK_ABI(16, 32), 4),
        CK_LAYOUT_FIELD(inet_handler, running, CK_ABI(20, 36), 4),
        CK_LAYOUT_FIELD(inet_handler, mutex, CK_ABI(24, 40), CK_ABI(24, 40)),
        CK_LAYOUT_FIELD(inet_handler, mutex_attr, CK_ABI(48, 80), 4),
        CK_LAYOUT_FIELD(inet_handler, timer_triger_fd, CK_ABI(52, 84), 4),
        CK_LAYOUT_FIELD(inet_handler, triger_path, CK_ABI(56, 88), 64),
        CK_LAYOUT_FIELD(inet_handler, thread_name, CK_ABI(120, 152), 17),
    });
}

// uint64_t is 8-aligned on ARM EABI too.
TEST(InetLayout, Timer)
{
    testkit::expect_layout(CK_LAYOUT_RECORD(inet_timer, CK_ABI(40, 56), 8), {
        CK_LAYOUT_FIELD(inet_timer, node, 0, CK_ABI(8, 16)),
        CK_LAYOUT_FIELD(inet_timer, id, CK_ABI(8, 16), 4),
        CK_LAYOUT_FIELD(inet_timer, repeat, CK_ABI(12, 20), 4),
        CK_LAYOUT_FIELD(inet_timer, interval, CK_ABI(16, 24), 8),
        CK_LAYOUT_FIELD(inet_timer, expire, CK_ABI(24, 32), 8),
        CK_LAYOUT_FIELD(inet_timer, callback, CK_ABI(32, 40), CK_ABI(4, 8)),
        CK_LAYOUT_FIELD(inet_timer, arg, CK_ABI(36, 48), CK_ABI(4, 8)),
    });
}

TEST(InetLayout, Socket)
{
    testkit::expect_layout(CK_LAYOUT_RECORD(inet_socket, CK_ABI(28, 48), CK_ABI(4, 8)), {
        CK_LAYOUT_FIELD(inet_socket, node, 0, CK_ABI(8, 16)),
        CK_LAYOUT_FIELD(inet_socket, id, CK_ABI(8, 16), 4),
        CK_LAYOUT_FIELD(inet_socket, fd, CK_ABI(12, 20), 4),
        CK_LAYOUT_FIELD(inet_socket, callback, CK_ABI(16, 24), CK_ABI(4, 8)),
        CK_LAYOUT_FIELD(inet_socket, pre_select, CK_ABI(20, 32), CK_ABI(4, 8)),
        CK_LAYOUT_FIELD(inet_socket, post_select, CK_ABI(24, 40), CK_ABI(4, 8)),
    });
}
// clang-format on
#endif

TEST(InetLayout, DescriptorSetsHoldWhatTheRecordsAreLaidOutFor)
{
    EXPECT_EQ(FD_SETSIZE, 1024);
    EXPECT_EQ(sizeof(fd_set) * 8, 1024u);
}

} // namespace
