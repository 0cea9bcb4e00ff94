// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The exported records of busline, as C callers and the other end of the
// wire see them. The message header, the log record and the tap header are
// wire formats, the same on every ABI; the endpoint keeps the netlink
// header's room right before each of its buffers.
#include "busline/busline.h"

#include "tests/fixtures/layout_table.h"

#include <linux/netlink.h>

namespace {

TEST(BuslineLayout, RoomBeforeEachBufferHoldsTheNetlinkHeader)
{
    EXPECT_EQ(DMS_NL_HDR_LEN, static_cast<unsigned>(NLMSG_HDRLEN));
    EXPECT_EQ(DMS_NL_HDR_LEN, sizeof(nlmsghdr));
}

#ifndef CK_NO_EXPECTED_LAYOUT
// clang-format off
TEST(BuslineLayout, MessageHeader)
{
    testkit::expect_layout(CK_LAYOUT_RECORD(dms_msg_hdr, 20, 4), {
        CK_LAYOUT_FIELD(dms_msg_hdr, magic, 0, 4),
        CK_LAYOUT_FIELD(dms_msg_hdr, version, 4, 2),
        CK_LAYOUT_FIELD(dms_msg_hdr, reserved, 6, 2),
        CK_LAYOUT_FIELD(dms_msg_hdr, src_id, 8, 4),
        CK_LAYOUT_FIELD(dms_msg_hdr, dst_id, 12, 4),
        CK_LAYOUT_FIELD(dms_msg_hdr, mid, 16, 2),
        CK_LAYOUT_FIELD(dms_msg_hdr, msg_len, 18, 2),
    });
}

TEST(BuslineLayout, LogRecord)
{
    testkit::expect_layout(CK_LAYOUT_RECORD(msg_log_rec, 204, 4), {
        CK_LAYOUT_FIELD(msg_log_rec, level, 0, 4),
        CK_LAYOUT_FIELD(msg_log_rec, line, 4, 4),
        CK_LAYOUT_FIELD(msg_log_rec, time, 8, 4),
        CK_LAYOUT_FIELD(msg_log_rec, func, 12, 32),
        CK_LAYOUT_FIELD(msg_log_rec, text, 44, 160),
    });
}

// uint64_t is 8-aligned on ARM EABI too: the same 40 bytes on both.
TEST(BuslineLayout, TapHeader)
{
    testkit::expect_layout(CK_LAYOUT_RECORD(dms_tap_hdr, 40, 8), {
        CK_LAYOUT_FIELD(dms_tap_hdr, magic, 0, 4),
        CK_LAYOUT_FIELD(dms_tap_hdr, seq, 4, 4),
        CK_LAYOUT_FIELD(dms_tap_hdr, src_port, 8, 4),
        CK_LAYOUT_FIELD(dms_tap_hdr, dst_port, 12, 4),
        CK_LAYOUT_FIELD(dms_tap_hdr, dst_groups, 16, 4),
        CK_LAYOUT_FIELD(dms_tap_hdr, len, 20, 4),
        CK_LAYOUT_FIELD(dms_tap_hdr, result, 24, 4),
        CK_LAYOUT_FIELD(dms_tap_hdr, dropped, 28, 4),
        CK_LAYOUT_FIELD(dms_tap_hdr, time_ns, 32, 8),
    });
}

// A buffer is DMS_MSG_MAX_SIZE (8216) bytes and its room DMS_NL_HDR_LEN (16).
TEST(BuslineLayout, Endpoint)
{
    testkit::expect_layout(CK_LAYOUT_RECORD(dms_handler, CK_ABI(24760, 24792), CK_ABI(4, 8)), {
        CK_LAYOUT_FIELD(dms_handler, fd, 0, 4),
        CK_LAYOUT_FIELD(dms_handler, ls_fd, 4, 4),
        CK_LAYOUT_FIELD(dms_handler, id, 8, 4),
        CK_LAYOUT_FIELD(dms_handler, groups, 12, 4),
        CK_LAYOUT_FIELD(dms_handler, recv_room, 16, 16),
        CK_LAYOUT_FIELD(dms_handler, recv_buf, 32, 8216),
        CK_LAYOUT_FIELD(dms_handler, hash, 8248, CK_ABI(4, 8)),
        CK_LAYOUT_FIELD(dms_handler, neighbors, CK_ABI(8252, 8256), CK_ABI(8, 16)),
        CK_LAYOUT_FIELD(dms_handler, neighbor_num, CK_ABI(8260, 8272), 4),
        CK_LAYOUT_FIELD(dms_handler, mutex, CK_ABI(8264, 8280), CK_ABI(4, 8)),
        CK_LAYOUT_FIELD(dms_handler, send_room, CK_ABI(8268, 8288), 16),
        CK_LAYOUT_FIELD(dms_handler, send_buf, CK_ABI(8284, 8304), 8216),
        CK_LAYOUT_FIELD(dms_handler, log_fd, CK_ABI(16500, 16520), 4),
        CK_LAYOUT_FIELD(dms_handler, log_mutex, CK_ABI(16504, 16528), CK_ABI(4, 8)),
        CK_LAYOUT_FIELD(dms_handler, log_room, CK_ABI(16508, 16536), 16),
        CK_LAYOUT_FIELD(dms_handler, log_buf, CK_ABI(16524, 16552), 8216),
        CK_LAYOUT_FIELD(dms_handler, sender, CK_ABI(24740, 24768), 20),
    });
}

TEST(BuslineLayout, Sender)
{
    testkit::expect_layout(CK_LAYOUT_RECORD(dms_sender, 20, 4), {
        CK_LAYOUT_FIELD(dms_sender, known, 0, 4),
        CK_LAYOUT_FIELD(dms_sender, port, 4, 4),
        CK_LAYOUT_FIELD(dms_sender, pid, 8, 4),
        CK_LAYOUT_FIELD(dms_sender, uid, 12, 4),
        CK_LAYOUT_FIELD(dms_sender, gid, 16, 4),
    });
}

TEST(BuslineLayout, AttachedCallback)
{
    testkit::expect_layout(CK_LAYOUT_RECORD(dms_event, CK_ABI(20, 32), CK_ABI(4, 8)), {
        CK_LAYOUT_FIELD(dms_event, node, 0, CK_ABI(8, 16)),
        CK_LAYOUT_FIELD(dms_event, mid, CK_ABI(8, 16), 4),
        CK_LAYOUT_FIELD(dms_event, ref, CK_ABI(12, 20), 4),
        CK_LAYOUT_FIELD(dms_event, handler, CK_ABI(16, 24), CK_ABI(4, 8)),
    });
}

TEST(BuslineLayout, CallbackTable)
{
    testkit::expect_layout(CK_LAYOUT_RECORD(dms_hash, CK_ABI(12, 16), CK_ABI(4, 8)), {
        CK_LAYOUT_FIELD(dms_hash, count, 0, 4),
        CK_LAYOUT_FIELD(dms_hash, size, 4, 4),
        CK_LAYOUT_FIELD(dms_hash, buckets, 8, CK_ABI(4, 8)),
    });
}

TEST(BuslineLayout, Neighbor)
{
    testkit::expect_layout(CK_LAYOUT_RECORD(dms_neighbor, CK_ABI(20, 40), CK_ABI(4, 8)), {
        CK_LAYOUT_FIELD(dms_neighbor, node, 0, CK_ABI(8, 16)),
        CK_LAYOUT_FIELD(dms_neighbor, id, CK_ABI(8, 16), 4),
        CK_LAYOUT_FIELD(dms_neighbor, mids, CK_ABI(12, 24), CK_ABI(4, 8)),
        CK_LAYOUT_FIELD(dms_neighbor, mid_num, CK_ABI(16, 32), 4),
    });
}

// Twelve pointers, in this order: a platform replaces them by position in C
// initialisers too.
TEST(BuslineLayout, TransportTable)
{
    testkit::expect_layout(CK_LAYOUT_RECORD(network_module, CK_ABI(48, 96), CK_ABI(4, 8)), {
        CK_LAYOUT_FIELD(network_module, init, 0, CK_ABI(4, 8)),
        CK_LAYOUT_FIELD(network_module, set_nonblocking, CK_ABI(4, 8), CK_ABI(4, 8)),
        CK_LAYOUT_FIELD(network_module, set_rcvbuf, CK_ABI(8, 16), CK_ABI(4, 8)),
        CK_LAYOUT_FIELD(network_module, set_sndtimeo, CK_ABI(12, 24), CK_ABI(4, 8)),
        CK_LAYOUT_FIELD(network_module, bind, CK_ABI(16, 32), CK_ABI(4, 8)),
        CK_LAYOUT_FIELD(network_module, send, CK_ABI(20, 40), CK_ABI(4, 8)),
        CK_LAYOUT_FIELD(network_module, receive, CK_ABI(24, 48), CK_ABI(4, 8)),
        CK_LAYOUT_FIELD(network_module, release, CK_ABI(28, 56), CK_ABI(4, 8)),
        CK_LAYOUT_FIELD(network_module, mutex_init, CK_ABI(32, 64), CK_ABI(4, 8)),
        CK_LAYOUT_FIELD(network_module, mutex_destroy, CK_ABI(36, 72), CK_ABI(4, 8)),
        CK_LAYOUT_FIELD(network_module, mutex_lock, CK_ABI(40, 80), CK_ABI(4, 8)),
        CK_LAYOUT_FIELD(network_module, mutex_unlock, CK_ABI(44, 88), CK_ABI(4, 8)),
    });
}
// clang-format on
#endif

} // namespace
