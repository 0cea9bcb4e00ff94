// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The message box facade. Every case runs in a fresh child process, because
// the facade endpoint lives until its process ends.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "busline/busline.h"
#include "busline/msgbox/msgbox_internal.h"
#include "tests/busline/bus_fixture.h"
#include "tests/busline/bus_lines.h"
#include "tests/fixtures/capture_stdout.h"
#include "tests/fixtures/error_codes.h"

using testkit::BusCode;

using bustest::bus_lines;
using bustest::Datagram;
using bustest::RawPort;
using testkit::StdoutCapture;

namespace {

// Drives the message box facade through its public calls and checks return codes, printed lines
// and delivered payloads. Each case hands its body to in_fresh_process, which forks a child and
// turns the child's test result into an exit status. Inside, msg_box_init comes first, then a
// callback is attached, and recv_until or msg_recv_handler reads the socket so that record_cb can
// store what arrived in g_payloads and g_froms. RawPort plays the other side of the bus where a
// case needs a foreign sender or a log collector.
constexpr uint32_t kBox = 600;

// Failures recorded in the child do not reach the parent's test framework, so the exit status
// carries them: 1 for a failure, 77 for a skip, 0 for success. A failed ASSERT or a GTEST_SKIP
// leaves just the body, after which the status is still worked out. Failure is tested before skip,
// so a case that did both counts as failed.
void in_fresh_process(const std::function<void()> &body)
{
    constexpr int kSkipped = 77;
    testkit::ChildProcess child = testkit::ChildProcess::fork_fn([&] {
        body();
        if (::testing::Test::HasFailure())
            return 1;
        return ::testing::Test::IsSkipped() ? kSkipped : 0;
    });
    int rc = child.wait(20000);
    if (rc == kSkipped)
        GTEST_SKIP() << "skipped in the child";
    EXPECT_EQ(rc, 0);
}

// Filled by record_cb inside a child. The parent's copies stay empty, so each case starts with
// none recorded.
std::vector<std::string> g_payloads;
std::vector<uint32_t> g_froms;
int record_cb(dms_handler *, void *data, uint32_t len, uint32_t from)
{
    // The payload is taken by its length, not as a C string, because messages are sent without a
    // terminating NUL.
    g_payloads.emplace_back(static_cast<char *>(data), len);
    g_froms.push_back(from);
    return 0;
}
int other_cb(dms_handler *, void *, uint32_t, uint32_t)
{
    return 0;
}

// A time-out (0) and a poll error (-1) both count as not readable.
bool readable(int fd, int timeout_ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) == 1;
}

// Reads through the facade until n payloads were recorded.
bool recv_until(size_t n, int timeout_ms = 2000)
{
    // n counts all payloads since the process began, not since the last call, so a case that waits
    // for a second message asks for 2. One read may deliver several messages, so more than n can
    // be recorded on return.
    return testkit::wait_until(
        [&] {
            if (readable(msg_get_fd(), 1))
                msg_recv_handler(msg_get_fd());
            return g_payloads.size() >= n;
        },
        timeout_ms);
}

TEST(MsgBox, NothingWorksBeforeInit)
{
    in_fresh_process([] {
        StdoutCapture out;
        int push = msg_push_log(1, "f", 1, "x");
        int debug = msg_debug(2, "f", 1, "x");
        std::string text = out.stop();
        EXPECT_EQ(BusCode{push}, DMS_ERR_FAILED);
        EXPECT_EQ(BusCode{debug}, DMS_ERR_FAILED);
        EXPECT_EQ(bus_lines(text), std::vector<std::string>{"msg_push_log: msgbox: do not init ready.\n"});
        EXPECT_EQ(BusCode{msg_attach_handler(100, record_cb)}, DMS_ERR_FAILED);
        EXPECT_EQ(BusCode{msg_detach_handler(100, record_cb)}, DMS_ERR_FAILED);
        EXPECT_EQ(BusCode{msg_send(100, "x", 1)}, DMS_ERR_FAILED);
        EXPECT_EQ(BusCode{msg_sendto(100, "x", 1, 1)}, DMS_ERR_FAILED);
        EXPECT_EQ(BusCode{msg_get_fd()}, DMS_ERR_FAILED);
        EXPECT_EQ(BusCode{msg_recv_handler(3)}, DMS_ERR_FAILED);
    });
}

TEST(MsgBox, InitCreatesOneEndpointPerProcess)
{
    in_fresh_process([] {
        ASSERT_EQ(BusCode{msg_box_init(kBox)}, 0);
        dms_handler *h = g_msg_box_handler;
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(BusCode{msg_box_init(kBox + 1)}, 0);
        EXPECT_EQ(g_msg_box_handler, h);
        EXPECT_EQ(h->id, kBox);
        EXPECT_EQ(msg_get_fd(), h->fd);
        EXPECT_EQ(dms_find_handler(kBox), h);
        // Another process already holds the id.
        testkit::ChildProcess again = testkit::ChildProcess::fork_fn([] {
            g_msg_box_handler = nullptr;
            return msg_box_init(kBox) == -1 && g_msg_box_handler == nullptr ? 0 : 1;
        });
        EXPECT_EQ(again.wait(5000), 0);
    });
}

TEST(MsgBox, MidClasses)
{
    in_fresh_process([] {
        ASSERT_EQ(BusCode{msg_box_init(kBox)}, 0);
        struct Row {
            uint32_t mid;
            int expected;
        };
        const Row rows[] = {{0, DMS_ERR_FAILED},     {32, DMS_ERR_FAILED},    {33, 0},   {12288, 0},
                            {12289, DMS_ERR_FAILED}, {20480, DMS_ERR_FAILED}, {20481, 0}};
        for (const Row &row : rows) {
            EXPECT_EQ(BusCode{msg_attach_handler(row.mid, other_cb)}, row.expected) << row.mid;
            if (row.expected != 0) {
                EXPECT_EQ(BusCode{msg_send(row.mid, "x", 1)}, DMS_ERR_FAILED) << row.mid;
                EXPECT_EQ(BusCode{msg_sendto(row.mid, "x", 1, kBox)}, DMS_ERR_FAILED) << row.mid;
            }
            EXPECT_EQ(BusCode{msg_detach_handler(row.mid, other_cb)}, row.expected) << row.mid;
        }
    });
}

TEST(MsgBox, LocalMidGoesOnlyToTheOwnId)
{
    in_fresh_process([] {
        ASSERT_EQ(BusCode{msg_box_init(kBox)}, 0);
        ASSERT_EQ(BusCode{msg_attach_handler(20481, record_cb)}, 0);
        EXPECT_EQ(BusCode{msg_sendto(20481, "away", 4, kBox + 7)}, DMS_ERR_FAILED);
        EXPECT_EQ(BusCode{msg_sendto(20481, "home", 4, kBox)}, 0);
        ASSERT_TRUE(recv_until(1));
        EXPECT_EQ(g_payloads[0], "home");
        EXPECT_EQ(g_froms[0], kBox); // through the main socket
        EXPECT_EQ(BusCode{msg_send(20481, "send", 4)}, 0);
        ASSERT_TRUE(recv_until(2));
        EXPECT_EQ(g_payloads[1], "send");
    });
}

TEST(MsgBox, CoreVariantsFindTheEndpointById)
{
    in_fresh_process([] {
        ASSERT_EQ(BusCode{msg_box_init(kBox)}, 0);
        ASSERT_EQ(BusCode{msg_attach_handler(100, record_cb)}, 0);
        EXPECT_EQ(BusCode{msg_sendto_core(4242, 100, "x", 1, kBox)}, DMS_ERR_FAILED);
        EXPECT_EQ(BusCode{msg_send_core(4242, 100, "x", 1)}, DMS_ERR_FAILED);
        EXPECT_EQ(BusCode{msg_sendto_core(kBox, 100, "core", 4, kBox)}, 0);
        ASSERT_TRUE(recv_until(1));
        EXPECT_EQ(g_payloads[0], "core");

        dms_handler *second = msg_box_init_core(kBox + 1);
        ASSERT_NE(second, nullptr);
        EXPECT_NE(second, g_msg_box_handler);
        EXPECT_EQ(msg_get_fd_core(second), second->fd);
        EXPECT_EQ(BusCode{msg_attach_handler_core(second, 12289, other_cb)}, DMS_ERR_FAILED);
        EXPECT_EQ(BusCode{msg_attach_handler_core(nullptr, 100, other_cb)}, DMS_ERR_FAILED);
        EXPECT_EQ(BusCode{msg_send_by_handler_core(second, 20, "x", 1)}, DMS_ERR_FAILED);
        EXPECT_EQ(BusCode{msg_recv_handler_core(second, msg_get_fd())}, DMS_ERR_FAILED);
        dms_destroy_handler(second);
    });
}

TEST(MsgBox, ReceiveOnAForeignDescriptorIsRefused)
{
    in_fresh_process([] {
        ASSERT_EQ(BusCode{msg_box_init(kBox)}, 0);
        StdoutCapture out;
        int rc = msg_recv_handler(msg_get_fd() + 100);
        std::string text = out.stop();
        EXPECT_EQ(BusCode{rc}, DMS_ERR_FAILED);
        EXPECT_EQ(bus_lines(text), std::vector<std::string>{"msg_recv_handler_core: msg_recv_handler: invalid fd.\n"});
    });
}

TEST(MsgBox, OneReadinessDrainsAtMostTwenty)
{
    in_fresh_process([] {
        if (!bustest::raise_datagram_queue_limit(64))
            GTEST_SKIP() << "cannot queue 25 datagrams on this bus";
        ASSERT_EQ(BusCode{msg_box_init(kBox)}, 0);
        ASSERT_EQ(BusCode{msg_attach_handler(100, record_cb)}, 0);
        RawPort sender(kBox + 50);
        for (int i = 0; i < 25; i++) {
            std::string text = std::string("m").append(std::to_string(i)); // GCC 12 -O3 -Wrestrict: no "m" + string&&
            ASSERT_EQ(sender.send_msg(100, text.data(), text.size(), kBox), 0) << i;
        }
        ASSERT_TRUE(readable(msg_get_fd(), 2000));
        EXPECT_EQ(BusCode{msg_recv_handler(msg_get_fd())}, 0);
        EXPECT_EQ(g_payloads.size(), 20u);
        EXPECT_EQ(BusCode{msg_recv_handler(msg_get_fd())}, DMS_ERR_RECEIVE);
        ASSERT_EQ(g_payloads.size(), 25u);
        EXPECT_EQ(g_payloads[24], "m24");
    });
}

TEST(MsgBox, AMessageFailingItsChecksEndsTheDrain)
{
    in_fresh_process([] {
        ASSERT_EQ(BusCode{msg_box_init(kBox)}, 0);
        ASSERT_EQ(BusCode{msg_attach_handler(100, record_cb)}, 0);
        RawPort sender(kBox + 50);
        std::vector<uint8_t> bad = bustest::make_msg(kBox + 50, kBox, 100, "bad", 3);
        bad[DMS_MSG_HDR_LEN] ^= 0x20;
        ASSERT_EQ(sender.send_msg(100, "a", 1, kBox), 0);
        ASSERT_EQ(sender.send_bytes(bad, kBox), 0);
        ASSERT_EQ(sender.send_msg(100, "b", 1, kBox), 0);
        ASSERT_TRUE(readable(msg_get_fd(), 2000));
        StdoutCapture out;
        int first = msg_recv_handler(msg_get_fd());
        out.stop();
        EXPECT_EQ(BusCode{first}, DMS_ERR_CRC);
        EXPECT_EQ(g_payloads, std::vector<std::string>{"a"});
        EXPECT_EQ(BusCode{msg_recv_handler(msg_get_fd())}, DMS_ERR_RECEIVE);
        EXPECT_EQ(g_payloads, (std::vector<std::string>{"a", "b"}));
    });
}

TEST(MsgBox, DebugLinesFollowTheLevel)
{
    in_fresh_process([] {
        ASSERT_EQ(BusCode{msg_box_init(kBox)}, 0);
        EXPECT_EQ(BusCode{msg_set_debug_level(3)}, DMS_ERR_FAILED);
        EXPECT_EQ(g_msg_debug_level, 2u);

        StdoutCapture below;
        EXPECT_EQ(BusCode{msg_debug(1, "myfunc", 42, "v=%d", 7)}, 0);
        EXPECT_EQ(below.stop(), "");

        StdoutCapture at;
        time_t before = time(nullptr);
        EXPECT_EQ(BusCode{msg_debug(2, "myfunc", 42, "v=%d", 7)}, 0);
        std::string line = at.stop();
        // "[YYYY-MM-DD hh:mm:ss] myfunc():42 - v=7\n"
        const std::string tail = "] myfunc():42 - v=7\n";
        ASSERT_EQ(line.size(), 20 + tail.size()) << line;
        EXPECT_EQ(line.substr(20), tail);
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        char close = 0;
        ASSERT_EQ(sscanf(line.c_str(), "[%4d-%2d-%2d %2d:%2d:%2d%c", &year, &month, &day, &hour, &minute, &second,
                         &close),
                  7)
            << line;
        EXPECT_EQ(close, ']');
        EXPECT_EQ(line[5], '-');
        EXPECT_EQ(line[8], '-');
        EXPECT_EQ(line[11], ' ');
        struct tm local {};
        localtime_r(&before, &local);
        EXPECT_EQ(year, local.tm_year + 1900);
        EXPECT_EQ(month, local.tm_mon + 1);
        EXPECT_EQ(day, local.tm_mday);

        EXPECT_EQ(BusCode{msg_set_debug_level(0)}, 0);
        StdoutCapture all;
        EXPECT_EQ(BusCode{msg_debug(0, "f", 1, "zero")}, 0);
        EXPECT_EQ(BusCode{msg_debug(0, nullptr, 1, "zero")}, DMS_ERR_FAILED);
        std::string text = all.stop();
        EXPECT_NE(text.find("] f():1 - zero\n"), std::string::npos) << text;
    });
}

TEST(MsgBox, PushedLogRecordIsTruncatedAndAddressedToTheCollector)
{
    in_fresh_process([] {
        ASSERT_EQ(BusCode{msg_box_init(kBox)}, 0);
        RawPort collector(MSG_LOG_ID);
        const uint32_t mids[] = {MSG_MID_LOG};
        ASSERT_EQ(collector.send_msg(DMS_MID_ADVERTISE, mids, sizeof mids, kBox), 0);
        ASSERT_TRUE(bustest::pump_until(
            g_msg_box_handler, [] { return bustest::neighbors_of(g_msg_box_handler).count(MSG_LOG_ID) == 1; }, 2000));

        const std::string func(40, 'f');
        const std::string text(300, 't');
        time_t before = time(nullptr);
        EXPECT_EQ(BusCode{msg_push_log(3, func.c_str(), 77, "%s", text.c_str())}, 0);
        Datagram d;
        ASSERT_TRUE(collector.receive(d, 2000));
        EXPECT_EQ(d.header().mid, MSG_MID_LOG);
        EXPECT_EQ(d.header().dst_id, MSG_LOG_ID);
        EXPECT_EQ(d.header().src_id, kBox);
        ASSERT_EQ(d.payload().size(), sizeof(msg_log_rec));
        msg_log_rec rec;
        memcpy(&rec, d.payload().data(), sizeof rec);
        EXPECT_EQ(rec.level, 3u);
        EXPECT_EQ(rec.line, 77u);
        EXPECT_GE(rec.time, static_cast<int32_t>(before));
        EXPECT_LE(rec.time, static_cast<int32_t>(time(nullptr)));
        EXPECT_EQ(std::string(rec.func, strnlen(rec.func, sizeof rec.func)), func.substr(0, 31));
        EXPECT_EQ(std::string(rec.text, strnlen(rec.text, sizeof rec.text)), text.substr(0, 158));
        EXPECT_EQ(rec.text[158], '\0');
        EXPECT_EQ(rec.text[159], '\0');

        EXPECT_EQ(BusCode{msg_push_log(3, nullptr, 1, "x")}, DMS_ERR_FAILED);
        EXPECT_EQ(BusCode{msg_push_log(3, "f", 1, nullptr)}, DMS_ERR_FAILED);
    });
}

// A record no collector is known for is not sent, and says so; the box
// asks the collector's id directly (its start's multicast probe may have
// been lost), at most every 100 ms, and learns of it from the answer.
TEST(MsgBox, PushedLogWhileNoCollectorIsKnownFailsAndAsksTheCollectorsId)
{
    in_fresh_process([] {
        ASSERT_EQ(BusCode{msg_box_init(kBox)}, 0);
        RawPort collector(MSG_LOG_ID);
        EXPECT_EQ(BusCode{msg_push_log(3, "f", 1, "nobody")}, DMS_ERR_FAILED);
        EXPECT_EQ(BusCode{msg_push_log(3, "f", 1, "nobody again")}, DMS_ERR_FAILED);
        std::vector<Datagram> got = collector.receive_all(50);
        ASSERT_EQ(got.size(), 1u); // one ask, no record
        EXPECT_EQ(got[0].header().mid, DMS_MID_PROBE);
        EXPECT_EQ(got[0].header().dst_id, MSG_LOG_ID);
        EXPECT_EQ(got[0].from, kBox); // from the main socket: the answer comes back there

        const uint32_t mids[] = {MSG_MID_LOG};
        ASSERT_EQ(collector.send_msg(DMS_MID_ADVERTISE, mids, sizeof mids, kBox), 0);
        ASSERT_TRUE(bustest::pump_until(
            g_msg_box_handler, [] { return bustest::neighbors_of(g_msg_box_handler).count(MSG_LOG_ID) == 1; }, 2000));
        EXPECT_EQ(BusCode{msg_push_log(3, "f", 1, "now")}, DMS_OK);
        got = collector.receive_all(50);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].header().mid, MSG_MID_LOG); // no note of lost records: none was lost
    });
}

} // namespace
