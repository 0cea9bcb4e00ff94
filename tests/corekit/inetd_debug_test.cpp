// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// inetd_debug formatting and sock_fd_add.
#include "corekit/inet/inet.h"
#include "corekit/sock/sock.h"
#include "tests/fixtures/capture_stdout.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testkit::StdoutCapture;

// Checks the exact text inetd_debug prints and returns, and which descriptors sock_fd_add puts in
// a set. Output is captured and compared whole, so a stray newline or a partial line from a
// refused call would show.
TEST(InetdDebug, PrintsFunctionLineAndMessageWithoutAddingANewline)
{
    StdoutCapture out;
    EXPECT_EQ(inetd_debug("start_camera", 42, "state %d: %s\n", 3, "ready"), 0);
    EXPECT_EQ(inetd_debug("tick", 7, "no newline"), 0);
    EXPECT_EQ(out.stop(), "[start_camera()]:[42]:state 3: ready\n[tick()]:[7]:no newline");
}

TEST(InetdDebug, RefusesNullFunctionOrFormat)
{
    StdoutCapture out;
    EXPECT_EQ(inetd_debug(nullptr, 1, "x"), -1);
    // Through a pointer: the compiler's format checks would refuse a null
    // format written out.
    int (*debug)(const char *, int, const char *, ...) = inetd_debug;
    EXPECT_EQ(debug("f", 1, nullptr), -1);
    EXPECT_EQ(out.stop(), "");
}

TEST(InetdDebug, LongMessagesAreCutToWhatTheLineBufferHolds)
{
    const struct {
        size_t length;
        size_t printed;
    } cases[] = {{497, 497}, {498, 498}, {499, 498}, {700, 498}};
    for (const auto &c : cases) {
        const std::string message(c.length, 'm');
        StdoutCapture out;
        inetd_debug("f", 1, "%s", message.c_str());
        EXPECT_EQ(out.stop(), "[f()]:[1]:" + std::string(c.printed, 'm')) << c.length;
    }
}

// The result is the new highest descriptor, or maxfd unchanged when the descriptor is ignored.
TEST(SockFdAdd, AddsPositiveDescriptorsThatFitTheSet)
{
    const struct {
        const char *name;
        int fd;
        int maxfd;
        int result;
        bool set;
    } cases[] = {
        {"raises the highest", 5, 3, 5, true},
        {"keeps a higher highest", 3, 7, 7, true},
        {"first descriptor", 4, -1, 4, true},
        {"descriptor 0 is ignored", 0, -1, -1, false},
        {"negative is ignored", -1, 2, 2, false},
        {"last one that fits", 1023, 3, 1023, true},
        {"one past the set is ignored", 1024, 3, 3, false},
    };
    for (const auto &c : cases) {
        fd_set set;
        FD_ZERO(&set);
        EXPECT_EQ(sock_fd_add(c.fd, c.maxfd, &set), c.result) << c.name;
        // FD_ISSET is undefined outside the set, so for -1 and 1024 only the result is checked.
        if (c.fd >= 0 && c.fd < FD_SETSIZE) {
            EXPECT_EQ(FD_ISSET(c.fd, &set) != 0, c.set) << c.name;
        }
    }
}

} // namespace
