// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The ring buffer's exported records, field by field, on the ABI being
// built. Readers hold the reservation, unit and reader records themselves,
// so their sizes are part of the ABI as much as their fields.
#include "corekit/ringbuffer/ringbuffer.h"

#include "tests/fixtures/layout_table.h"

namespace {

#ifndef CK_NO_EXPECTED_LAYOUT
// clang-format off
TEST(RingbufferLayout, Slot)
{
    // Without pointers the record is the same on both ABIs: two 2-byte fields and four 4-byte ones
    // make 20 bytes with no padding.
    testkit::expect_layout(CK_LAYOUT_RECORD(ringbuffer_slot_t, 20, 4), {
        CK_LAYOUT_FIELD(ringbuffer_slot_t, valid, 0, 2),
        CK_LAYOUT_FIELD(ringbuffer_slot_t, holds, 2, 2),
        CK_LAYOUT_FIELD(ringbuffer_slot_t, offset, 4, 4),
        CK_LAYOUT_FIELD(ringbuffer_slot_t, len, 8, 4),
        CK_LAYOUT_FIELD(ringbuffer_slot_t, seq, 12, 4),
        CK_LAYOUT_FIELD(ringbuffer_slot_t, time, 16, 4),
    });
}

// pthread_mutex_t is 24 bytes, 4-aligned, on ARM EABI; 40, 8-aligned, on amd64.
TEST(RingbufferLayout, BufferHeaderWithItsSlotsRightAfterIt)
{
    // CK_ABI takes the ARM value first and the amd64 value second. On amd64 size ends at 28 and
    // the 8-aligned lock starts at 32, leaving a gap of 4 bytes. The 2-byte alive ends at 70 or
    // 118, and tail padding brings the record to 72 or 120.
    testkit::expect_layout(CK_LAYOUT_RECORD(ringbuffer_t, CK_ABI(72, 120), CK_ABI(4, 8)), {
        CK_LAYOUT_FIELD(ringbuffer_t, link, 0, CK_ABI(8, 16)),
        CK_LAYOUT_FIELD(ringbuffer_t, data, CK_ABI(8, 16), CK_ABI(4, 8)),
        CK_LAYOUT_FIELD(ringbuffer_t, size, CK_ABI(12, 24), 4),
        CK_LAYOUT_FIELD(ringbuffer_t, lock, CK_ABI(16, 32), CK_ABI(24, 40)),
        CK_LAYOUT_FIELD(ringbuffer_t, push_cbs, CK_ABI(40, 72), CK_ABI(8, 16)),
        CK_LAYOUT_FIELD(ringbuffer_t, latest_cbs, CK_ABI(48, 88), CK_ABI(8, 16)),
        CK_LAYOUT_FIELD(ringbuffer_t, key, CK_ABI(56, 104), 4),
        CK_LAYOUT_FIELD(ringbuffer_t, users, CK_ABI(60, 108), 4),
        CK_LAYOUT_FIELD(ringbuffer_t, latest, CK_ABI(64, 112), 2),
        CK_LAYOUT_FIELD(ringbuffer_t, slot_count, CK_ABI(66, 114), 2),
        CK_LAYOUT_FIELD(ringbuffer_t, alive, CK_ABI(68, 116), 2),
    });
    // The slots start exactly where the header's size ends, so a field added to the header moves
    // them too.
    EXPECT_EQ(offsetof(ringbuffer_t, slots), CK_ABI(72u, 120u)) << "ringbuffer_t.slots: offset";
    // Must stay equal to the size of ringbuffer_slot_t checked above, as it is the step from one
    // slot to the next.
    EXPECT_EQ(sizeof(ringbuffer_t::slots[0]), 20u) << "ringbuffer_t.slots: element size";
}

TEST(RingbufferLayout, Reservation)
{
    // The pointer comes first, so neither ABI needs padding: 4 + 4 + 4 is 12 and 8 + 4 + 4 is 16.
    testkit::expect_layout(CK_LAYOUT_RECORD(ringbuffer_buffer_t, CK_ABI(12, 16), CK_ABI(4, 8)), {
        CK_LAYOUT_FIELD(ringbuffer_buffer_t, data, 0, CK_ABI(4, 8)),
        CK_LAYOUT_FIELD(ringbuffer_buffer_t, size, CK_ABI(4, 8), 4),
        CK_LAYOUT_FIELD(ringbuffer_buffer_t, offset, CK_ABI(8, 12), 4),
    });
}

TEST(RingbufferLayout, Unit)
{
    // On amd64 the pointer after the 4-byte len is pushed to offset 8. The 2-byte index ends at 14
    // or 22, padded to 16 or 24.
    testkit::expect_layout(CK_LAYOUT_RECORD(ringbuffer_unit_t, CK_ABI(16, 24), CK_ABI(4, 8)), {
        CK_LAYOUT_FIELD(ringbuffer_unit_t, len, 0, 4),
        CK_LAYOUT_FIELD(ringbuffer_unit_t, data, CK_ABI(4, 8), CK_ABI(4, 8)),
        CK_LAYOUT_FIELD(ringbuffer_unit_t, time, CK_ABI(8, 16), 4),
        CK_LAYOUT_FIELD(ringbuffer_unit_t, index, CK_ABI(12, 20), 2),
    });
}

TEST(RingbufferLayout, Reader)
{
    // Two bytes of tail padding follow index on both ABIs, giving 12 and 16.
    testkit::expect_layout(CK_LAYOUT_RECORD(ringbuffer_reader_t, CK_ABI(12, 16), CK_ABI(4, 8)), {
        CK_LAYOUT_FIELD(ringbuffer_reader_t, rb, 0, CK_ABI(4, 8)),
        CK_LAYOUT_FIELD(ringbuffer_reader_t, seq, CK_ABI(4, 8), 4),
        CK_LAYOUT_FIELD(ringbuffer_reader_t, index, CK_ABI(8, 12), 2),
    });
}
// clang-format on
#endif

} // namespace
