// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The four gets, their refusals and cursor rules, selection by time, puts
// and the reader's view of a destroyed buffer.
#include "ringbuffer_fixture.h"
#include "tests/fixtures/error_codes.h"

using testkit::RingCode;

namespace {

using ringtest::commit_unit;
using ringtest::Reader;

// Checks how one attached reader takes units from a ring of four slots over 100 bytes, and how it
// gives them back. The tests commit units, or set slot fields by hand, then compare the return
// code, the unit, the reader's cursor and the hold count of the slot. A successful get adds one
// hold to the slot and a put takes one away, so tests pair the two where a later step depends on
// the count. The fixture creates the buffer before the reader, because attaching looks the key up
// among live buffers.
class RingbufferReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        rb = ringbuffer_create(kKey, 100, 4);
        ASSERT_NE(rb, nullptr);
        reader.reset(new Reader(kKey));
        ASSERT_TRUE(reader->attached());
    }
    void TearDown() override
    {
        reader.reset();
        // A test that has destroyed the buffer itself sets rb to null, which makes this call do
        // nothing.
        ringbuffer_destroy(rb);
    }
    ringbuffer_reader_t *r() { return &reader->record; }

    static constexpr int32_t kKey = 300;
    ringbuffer_t *rb = nullptr;
    std::unique_ptr<Reader> reader;
};

// A fresh cursor stands at slot 0 with sequence 0. With nothing committed, next reports that there
// is no new unit, while latest and current report a lost one.
TEST_F(RingbufferReader, AFreshReaderFindsNothingUntilItJumpsToTheNewestUnit)
{
    ringbuffer_unit_t unit{};
    EXPECT_EQ(RingCode{ringbuffer_get_next_unit(r(), &unit)}, RINGBUFFER_ERR_NO_NEW);
    EXPECT_EQ(RingCode{ringbuffer_get_latest_unit(r(), &unit)}, RINGBUFFER_ERR_UNIT_LOST);
    EXPECT_EQ(RingCode{ringbuffer_get_current_unit(r(), &unit)}, RINGBUFFER_ERR_UNIT_LOST);
    ASSERT_EQ(commit_unit(rb, 10), 0);
    ASSERT_EQ(commit_unit(rb, 10), 10);
    // The cursor looks for sequence 1 in slot 1, where sequence 2 is.
    EXPECT_EQ(RingCode{ringbuffer_get_next_unit(r(), &unit)}, RINGBUFFER_ERR_UNIT_LOST);
    ASSERT_EQ(RingCode{ringbuffer_get_latest_unit(r(), &unit)}, 0);
    EXPECT_EQ(unit.index, 1);
    EXPECT_EQ(unit.data, rb->data + 10);
    EXPECT_EQ(unit.len, 10u);
    EXPECT_EQ(unit.time, rb->slots[1].time);
    EXPECT_EQ(r()->index, 1);
    EXPECT_EQ(r()->seq, 2u);
    // The get that succeeded left one hold; the refused ones before it left none.
    EXPECT_EQ(rb->slots[1].holds, 1);
}

// The first commit has sequence 1 and fill 1, so in the loop the fill byte equals the sequence
// number. Sequences 2 to 6 go through slots 1, 2, 3, 0 and 1, which takes the cursor past the wrap
// from slot 3 to slot 0.
TEST_F(RingbufferReader, NextFollowsUnitByUnitAndCurrentRepeatsTheCursor)
{
    ringbuffer_unit_t unit{};
    ASSERT_EQ(commit_unit(rb, 10, 1), 0);
    ASSERT_EQ(RingCode{ringbuffer_get_latest_unit(r(), &unit)}, 0);
    ringbuffer_put_unit(r(), &unit);
    for (uint8_t fill = 2; fill <= 6; fill++) {
        ASSERT_GE(commit_unit(rb, 10, fill), 0);
        ASSERT_EQ(RingCode{ringbuffer_get_next_unit(r(), &unit)}, 0);
        EXPECT_EQ(unit.data[0], fill);
        EXPECT_EQ(r()->seq, fill);
        ringbuffer_unit_t again{};
        ASSERT_EQ(RingCode{ringbuffer_get_current_unit(r(), &again)}, 0);
        EXPECT_EQ(again.data, unit.data);
        // Next and current each took their own hold on the same slot, so two puts are due below.
        EXPECT_EQ(rb->slots[unit.index].holds, 2);
        ringbuffer_put_unit(r(), &again);
        ringbuffer_put_unit(r(), &unit);
        EXPECT_EQ(RingCode{ringbuffer_get_next_unit(r(), &unit)}, RINGBUFFER_ERR_NO_NEW);
    }
}

// The cursor stays on sequence 1 in slot 0 while five more commits pass. Next then wants sequence
// 2 in slot 1 but finds 6 there, and latest moves the cursor straight to 6.
TEST_F(RingbufferReader, AReaderThatFellBehindLosesTheUnitAndResynchronises)
{
    ringbuffer_unit_t unit{};
    ASSERT_EQ(commit_unit(rb, 10), 0);
    ASSERT_EQ(RingCode{ringbuffer_get_latest_unit(r(), &unit)}, 0);
    ringbuffer_put_unit(r(), &unit);
    // Sequences 2 to 6: slot 1 moves on from sequence 2 to 6.
    for (int i = 0; i < 5; i++)
        ASSERT_GE(commit_unit(rb, 10), 0);
    EXPECT_EQ(RingCode{ringbuffer_get_next_unit(r(), &unit)}, RINGBUFFER_ERR_UNIT_LOST);
    ASSERT_EQ(RingCode{ringbuffer_get_latest_unit(r(), &unit)}, 0);
    EXPECT_EQ(r()->seq, 6u);
    ringbuffer_put_unit(r(), &unit);
}

TEST_F(RingbufferReader, CursorsOutsideTheSlotsAreRefused)
{
    ringbuffer_unit_t unit{};
    ASSERT_EQ(commit_unit(rb, 10), 0);
    // Valid slots are 0 to 3, so 4 is the first index outside.
    r()->index = 4;
    EXPECT_EQ(RingCode{ringbuffer_get_next_unit(r(), &unit)}, RINGBUFFER_ERR_PARAM);
    EXPECT_EQ(RingCode{ringbuffer_get_current_unit(r(), &unit)}, RINGBUFFER_ERR_PARAM);
    // Back in range, so that the refusals below come from the null arguments alone.
    r()->index = 0;
    EXPECT_EQ(RingCode{ringbuffer_get_latest_unit(nullptr, &unit)}, RINGBUFFER_ERR_PARAM);
    EXPECT_EQ(RingCode{ringbuffer_get_next_unit(r(), nullptr)}, RINGBUFFER_ERR_PARAM);
    EXPECT_EQ(RingCode{ringbuffer_get_unit_by_time(nullptr, &unit, 0)}, RINGBUFFER_ERR_PARAM);
    // Zeroed and never attached, this record has no buffer to work on.
    ringbuffer_reader_t unattached{};
    EXPECT_EQ(RingCode{ringbuffer_get_current_unit(&unattached, &unit)}, RINGBUFFER_ERR_PARAM);
    EXPECT_EQ(RingCode{ringbuffer_put_unit(&unattached, &unit)}, RINGBUFFER_ERR_PARAM);
}

// No slot has a negative index, so this cannot be mistaken for one.
constexpr int kNone = -1;

struct TimeCase {
    const char *name;
    int32_t times[4]; // per slot; 0: not valid
    int32_t t;
    int expected; // slot, or kNone: no unit handed out
};

// Ties are settled in two ways. With 1010 in slot 1, 990 in slot 2 and t = 1000, both are 10 away
// and the lower slot wins; with 1000 in both slots 0 and 2, the later slot wins. A unit too far
// off counts as none: 200001000 is 200000000 from t, beyond the limit of 100000000.
TEST_F(RingbufferReader, SelectionByTimeTakesTheNearestUnit)
{
    const TimeCase cases[] = {
        {"equal distance, the lower slot after t", {0, 1010, 990, 0}, 1000, 1},
        {"equal distance, the lower slot before t", {990, 0, 1010, 0}, 1000, 0},
        {"exact match", {990, 1000, 1010, 0}, 1000, 1},
        {"two exact matches: the last", {1000, 990, 1000, 0}, 1000, 2},
        {"nearest", {900, 980, 1100, 0}, 1000, 1},
        {"no valid unit: none", {0, 0, 0, 0}, 1000, kNone},
        {"nothing within 100000000 s: none", {0, 200001000, 0, 0}, 1000, kNone},
    };
    for (const TimeCase &c : cases) {
        for (int i = 0; i < 4; i++) {
            // Times are written straight into the slots, so the result does not depend on the
            // clock or on commits.
            rb->slots[i].valid = c.times[i] != 0;
            rb->slots[i].time = c.times[i];
        }
        // Filled with values no successful get would leave, index 7 being outside the four slots,
        // so that a refused get that writes to the unit shows up.
        ringbuffer_unit_t unit{7, nullptr, 7, 7};
        const int rc = ringbuffer_get_unit_by_time(r(), &unit, c.t);
        EXPECT_EQ(r()->index, 0) << c.name; // the cursor stays
        if (c.expected == kNone) {
            EXPECT_EQ(RingCode{rc}, RINGBUFFER_ERR_NO_NEW) << c.name;
            EXPECT_EQ(unit.index, 7) << c.name; // untouched
            EXPECT_EQ(unit.len, 7u) << c.name;
            for (int i = 0; i < 4; i++)
                EXPECT_EQ(rb->slots[i].holds, 0) << c.name;
            continue;
        }
        ASSERT_EQ(RingCode{rc}, 0) << c.name;
        EXPECT_EQ(unit.index, c.expected) << c.name;
        // Gives the hold back, since the cases without a result expect zero holds in every slot.
        ringbuffer_put_unit(r(), &unit);
    }
    for (int i = 0; i < 4; i++)
        rb->slots[i].valid = 0;
}

// Before the first commit slot 0 describes the region a reservation is
// filling: a pick by time must not hand those bytes out.
TEST_F(RingbufferReader, SelectionByTimeNeverHandsOutAReservationBeingFilled)
{
    ringbuffer_buffer_t buf{};
    ASSERT_EQ(RingCode{ringbuffer_get_empty_buffer(rb, 40, &buf)}, 0);
    memset(buf.data, 'W', 40);
    ringbuffer_unit_t unit{};
    EXPECT_EQ(RingCode{ringbuffer_get_unit_by_time(r(), &unit, 1000)}, RINGBUFFER_ERR_NO_NEW);
    EXPECT_EQ(unit.data, nullptr);
    EXPECT_EQ(rb->slots[0].holds, 0);
    buf.size = 40;
    ringbuffer_push_unit(rb, &buf);
    // Asking for the slot's own time makes the distance zero, whatever the clock said at the
    // commit.
    ASSERT_EQ(RingCode{ringbuffer_get_unit_by_time(r(), &unit, rb->slots[0].time)}, 0);
    EXPECT_EQ(unit.data, buf.data);
    ringbuffer_put_unit(r(), &unit);
}

TEST_F(RingbufferReader, PutsAreCheckedAndNeverCountBelowZero)
{
    ringbuffer_unit_t unit{};
    ASSERT_EQ(commit_unit(rb, 10), 0);
    ASSERT_EQ(RingCode{ringbuffer_get_latest_unit(r(), &unit)}, 0);
    ringbuffer_unit_t past_end = unit;
    // The put finds its slot through the index in the unit, so an index past the last slot must be
    // refused before it is used.
    past_end.index = 4;
    EXPECT_EQ(RingCode{ringbuffer_put_unit(r(), &past_end)}, RINGBUFFER_ERR_PARAM);
    EXPECT_EQ(RingCode{ringbuffer_put_unit(r(), nullptr)}, RINGBUFFER_ERR_PARAM);
    EXPECT_EQ(RingCode{ringbuffer_put_unit(nullptr, &unit)}, RINGBUFFER_ERR_PARAM);
    // None of the three refused puts has touched the count.
    EXPECT_EQ(rb->slots[0].holds, 1);
    EXPECT_EQ(RingCode{ringbuffer_put_unit(r(), &unit)}, 0);
    // The second put of the same unit is accepted but leaves the count at zero instead of wrapping
    // it round.
    EXPECT_EQ(RingCode{ringbuffer_put_unit(r(), &unit)}, 0);
    EXPECT_EQ(rb->slots[0].holds, 0);
}

// The first get and the 65534 in the loop bring the count to 65535, the most it can hold. One more
// would wrap it to zero and make a held slot look free, so the get fails and the count stays.
TEST_F(RingbufferReader, AUnitHeldAsOftenAsTheCountHoldsRefusesMoreGets)
{
    ringbuffer_unit_t unit{};
    ASSERT_EQ(commit_unit(rb, 10), 0);
    ASSERT_EQ(RingCode{ringbuffer_get_latest_unit(r(), &unit)}, 0);
    for (int i = 1; i < 65535; i++)
        ASSERT_EQ(RingCode{ringbuffer_get_current_unit(r(), &unit)}, 0);
    EXPECT_EQ(rb->slots[0].holds, 65535);
    EXPECT_EQ(RingCode{ringbuffer_get_latest_unit(r(), &unit)}, -1);
    EXPECT_EQ(rb->slots[0].holds, 65535);
    // Still protected: a reservation that would cover it goes behind it.
    EXPECT_EQ(RingCode{ringtest::reserve_at(rb, 95)}, RINGBUFFER_ERR_NO_SPACE);
    // One put makes room for exactly one more get.
    ringbuffer_put_unit(r(), &unit);
    EXPECT_EQ(RingCode{ringbuffer_get_latest_unit(r(), &unit)}, 0);
    // Clears the count directly instead of making 65535 puts.
    rb->slots[0].holds = 0;
}

// The attached reader keeps the buffer's memory in place after the destroy, which is why its slots
// can still be read through the reader at the end.
TEST_F(RingbufferReader, ADestroyedBufferRefusesEveryGetButTakesPuts)
{
    ringbuffer_unit_t unit{};
    ASSERT_EQ(commit_unit(rb, 10), 0);
    ASSERT_EQ(RingCode{ringbuffer_get_latest_unit(r(), &unit)}, 0);
    ringbuffer_destroy(rb);
    rb = nullptr;
    ringbuffer_unit_t other{};
    EXPECT_EQ(RingCode{ringbuffer_get_latest_unit(r(), &other)}, RINGBUFFER_ERR_DESTROYED);
    EXPECT_EQ(RingCode{ringbuffer_get_next_unit(r(), &other)}, RINGBUFFER_ERR_DESTROYED);
    EXPECT_EQ(RingCode{ringbuffer_get_current_unit(r(), &other)}, RINGBUFFER_ERR_DESTROYED);
    EXPECT_EQ(RingCode{ringbuffer_get_unit_by_time(r(), &other, 0)}, RINGBUFFER_ERR_DESTROYED);
    EXPECT_EQ(RingCode{ringbuffer_put_unit(r(), &unit)}, 0);
    EXPECT_EQ(r()->rb->slots[0].holds, 0);
}

} // namespace
