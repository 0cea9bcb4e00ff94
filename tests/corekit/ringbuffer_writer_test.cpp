// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Reservations and commits: where regions land, what blocks them, what they
// invalidate, sequence numbers, and the commits that are refused.
#include "ringbuffer_fixture.h"
#include "tests/fixtures/error_codes.h"

using testkit::RingCode;

namespace {

using ringtest::commit_unit;
using ringtest::Reader;
using ringtest::reserve_at;

// Tests call make themselves because each needs its own area size and slot count. The reader is
// opened by key on the first hold, and both it and the buffer are released in TearDown.
class RingbufferWriter : public ::testing::Test {
protected:
    // Returns void because ASSERT_NE leaves the enclosing function with a plain return.
    void make(int32_t size, int32_t count)
    {
        rb = ringbuffer_create(kKey, size, count);
        ASSERT_NE(rb, nullptr);
    }
    // Releases the reader before the buffer it was opened on. One test also calls this by hand
    // between rounds; the reset leaves reader null, so the next hold_latest opens a fresh one on
    // the new buffer. rb keeps its old value here.
    void TearDown() override
    {
        reader.reset();
        ringbuffer_destroy(rb);
    }
    // Takes the newest unit and never puts it back, so the hold lasts for the rest of the test.
    // Successive calls share one reader, which can therefore hold several units at once.
    ringbuffer_unit_t hold_latest()
    {
        if (!reader)
            reader.reset(new Reader(kKey));
        ringbuffer_unit_t unit{};
        EXPECT_EQ(RingCode{ringbuffer_get_latest_unit(&reader->record, &unit)}, 0);
        return unit;
    }

    static constexpr int32_t kKey = 200;
    ringbuffer_t *rb = nullptr;
    std::unique_ptr<Reader> reader;
};

TEST_F(RingbufferWriter, FirstCommitLandsInSlotZeroWithSequenceOneAtOffsetZero)
{
    make(100, 4);
    ringbuffer_buffer_t buf{};
    ASSERT_EQ(RingCode{ringbuffer_get_empty_buffer(rb, 30, &buf)}, 0);
    EXPECT_EQ(buf.offset, 0u);
    EXPECT_EQ(buf.data, rb->data);
    EXPECT_EQ(buf.size, 30u);
    ringbuffer_push_unit(rb, &buf);
    EXPECT_EQ(rb->latest, 0);
    EXPECT_EQ(rb->slots[0].seq, 1u);
    EXPECT_EQ(rb->slots[0].offset, 0u);
    EXPECT_EQ(rb->slots[0].len, 30u);
    EXPECT_EQ(rb->slots[0].valid, 1);
    EXPECT_NE(rb->slots[0].time, 0);
    // The next region starts right behind the unit.
    EXPECT_EQ(reserve_at(rb, 10), 30);
}

TEST_F(RingbufferWriter, CommitsGoRoundTheSlotsInOrder)
{
    make(100, 3);
    // Offsets run 0, 5, 10, 15 while the slots run 0, 1, 2, 0. The fourth commit replaces sequence
    // 1 in slot 0, although its bytes lie at 15, well short of the end of the area: slots and
    // bytes wrap independently.
    for (int i = 0; i < 4; i++)
        ASSERT_GE(commit_unit(rb, 5), 0);
    EXPECT_EQ(rb->latest, 0);
    EXPECT_EQ(rb->slots[0].seq, 4u);
    EXPECT_EQ(rb->slots[0].offset, 15u);
    EXPECT_EQ(rb->slots[1].seq, 2u);
    EXPECT_EQ(rb->slots[2].seq, 3u);
}

TEST_F(RingbufferWriter, SequenceWrapsAtItsModulusToZeroAndReadersFollow)
{
    make(100, 4);
    ASSERT_EQ(commit_unit(rb, 5), 0);
    rb->slots[rb->latest].seq = RINGBUFFER_SEQ_MODULUS - 2; // as after 2147483645 commits
    // The reader takes the unit with the altered sequence first, so its cursor stands just before
    // the wrap and the next two reads must cross it: 2147483645, 2147483646, then 0.
    Reader r(kKey);
    ringbuffer_unit_t unit{};
    ASSERT_EQ(RingCode{ringbuffer_get_latest_unit(&r.record, &unit)}, 0);
    ringbuffer_put_unit(&r.record, &unit);
    ASSERT_GE(commit_unit(rb, 5), 0);
    ASSERT_GE(commit_unit(rb, 5), 0);
    EXPECT_EQ(rb->slots[1].seq, 2147483646u);
    EXPECT_EQ(rb->slots[2].seq, 0u);
    ASSERT_EQ(RingCode{ringbuffer_get_next_unit(&r.record, &unit)}, 0);
    EXPECT_EQ(r.record.seq, 2147483646u);
    ringbuffer_put_unit(&r.record, &unit);
    ASSERT_EQ(RingCode{ringbuffer_get_next_unit(&r.record, &unit)}, 0);
    EXPECT_EQ(r.record.seq, 0u);
    EXPECT_EQ(unit.index, 2);
    ringbuffer_put_unit(&r.record, &unit);
    // Slot 0 still holds 2147483645, which is numerically above the cursor's 0. It must not pass
    // for a newer unit.
    EXPECT_EQ(RingCode{ringbuffer_get_next_unit(&r.record, &unit)}, RINGBUFFER_ERR_NO_NEW);
}

TEST_F(RingbufferWriter, ARegionThatDoesNotFitBeforeTheEndStartsAtZero)
{
    make(100, 8);
    ASSERT_EQ(commit_unit(rb, 70), 0);
    // 70 + 31 is 101, one byte too many for the area, so the region becomes 0 to 30 and the 30
    // bytes at the tail stay unused.
    EXPECT_EQ(reserve_at(rb, 31), 0);
    // The unit it covers is gone.
    EXPECT_EQ(rb->slots[0].valid, 0);
}

TEST_F(RingbufferWriter, AHeldUnitAtZeroPushesTheRegionBehindIt)
{
    make(100, 8);
    ASSERT_EQ(commit_unit(rb, 40), 0);
    hold_latest();
    ASSERT_EQ(commit_unit(rb, 50), 40);
    // 20 bytes do not fit behind the second unit; at 0 the held one is in the way.
    EXPECT_EQ(reserve_at(rb, 20), 40);
    // The held unit survives. The unheld one at 40 to 89 overlaps the new region, 40 to 59, and
    // loses its valid flag at the reservation, before anything is committed.
    EXPECT_EQ(rb->slots[0].valid, 1);
    EXPECT_EQ(rb->slots[1].valid, 0);
}

TEST_F(RingbufferWriter, HeldUnitsThatLeaveNoRoomAfterTheWrapRefuseTheReservation)
{
    make(100, 8);
    ASSERT_EQ(commit_unit(rb, 30), 0);
    hold_latest();
    ASSERT_EQ(commit_unit(rb, 40), 30);
    hold_latest();
    ASSERT_EQ(commit_unit(rb, 20), 70);
    // 40 bytes: not behind the newest unit (10 left), and from 0 the held
    // units reach to 70, behind which only 30 remain.
    EXPECT_EQ(RingCode{reserve_at(rb, 40)}, RINGBUFFER_ERR_NO_SPACE);
    // A refused reservation invalidates nothing.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(rb->slots[i].valid, 1) << i;
    // 30 bytes just fit from 70 to 99. The newest unit, at 70 to 89, is not held and may be
    // covered.
    EXPECT_EQ(reserve_at(rb, 30), 70);
}

TEST_F(RingbufferWriter, CoveringAnUnheldUnitLosesItForTheReaderWhoseNextItWas)
{
    make(100, 4);
    Reader r(kKey);
    ASSERT_EQ(commit_unit(rb, 50), 0);
    ringbuffer_unit_t unit{};
    ASSERT_EQ(RingCode{ringbuffer_get_latest_unit(&r.record, &unit)}, 0);
    ringbuffer_put_unit(&r.record, &unit);
    ASSERT_EQ(commit_unit(rb, 30), 50);
    ASSERT_EQ(reserve_at(rb, 50), 0); // wraps and covers the first unit, not the second
    EXPECT_EQ(rb->slots[0].valid, 0);
    EXPECT_EQ(rb->slots[1].valid, 1);
    // The previous reservation was never committed, so the search starts behind the second unit
    // again: 80 + 80 exceeds 100, and the region becomes 0 to 79, which now reaches the unit at 50
    // to 79.
    ASSERT_EQ(reserve_at(rb, 80), 0); // now the second too
    EXPECT_EQ(RingCode{ringbuffer_get_next_unit(&r.record, &unit)}, RINGBUFFER_ERR_UNIT_LOST);
    EXPECT_EQ(r.record.seq, 1u); // a refusal leaves the cursor
}

// One round of the whole-area test. expected is either an offset or an error code, since
// reserve_at returns both through one value.
struct WholeAreaCase {
    const char *name;
    uint32_t held_len; // 0: an empty unit is held
    bool hold;
    uint32_t want;
    long expected;
};

TEST_F(RingbufferWriter, TheWholeAreaIsReservedOnlyWhenNoUnitWithBytesIsHeld)
{
    const WholeAreaCase cases[] = {
        {"nothing held", 10, false, 100, 0},
        {"a unit with bytes held", 10, true, 100, RINGBUFFER_ERR_NO_SPACE},
        {"an empty unit held", 0, true, 100, 0},
        {"one byte more than the area", 10, false, 101, RINGBUFFER_ERR_NO_SPACE},
    };
    for (const WholeAreaCase &c : cases) {
        make(100, 4);
        ASSERT_EQ(commit_unit(rb, 20), 0);
        ringbuffer_buffer_t buf{};
        ASSERT_EQ(RingCode{ringbuffer_get_empty_buffer(rb, 10, &buf)}, 0);
        // A reservation of 0 bytes is refused, so an empty unit is made by reserving 10 bytes and
        // committing fewer. The unit sits at offset 20, behind the first one, so a request for the
        // whole area has to wrap.
        buf.size = c.held_len;
        ringbuffer_push_unit(rb, &buf);
        if (c.hold)
            hold_latest();
        EXPECT_EQ(reserve_at(rb, c.want), c.expected) << c.name;
        // Each round needs a new buffer under the same key, without the holds of the round before.
        TearDown();
    }
    // The fixture runs TearDown once more after the test; the null keeps it from destroying the
    // last buffer twice.
    rb = nullptr;
}

TEST_F(RingbufferWriter, BadReservationArgumentsAreRefused)
{
    make(100, 4);
    ringbuffer_buffer_t buf{};
    EXPECT_EQ(RingCode{ringbuffer_get_empty_buffer(nullptr, 10, &buf)}, RINGBUFFER_ERR_PARAM);
    EXPECT_EQ(RingCode{ringbuffer_get_empty_buffer(rb, 10, nullptr)}, RINGBUFFER_ERR_PARAM);
    EXPECT_EQ(RingCode{ringbuffer_get_empty_buffer(rb, 0, &buf)}, RINGBUFFER_ERR_PARAM);
    // A huge size counts as too large for the area, not as a bad argument.
    EXPECT_EQ(RingCode{ringbuffer_get_empty_buffer(rb, 0xFFFFFFFFu, &buf)}, RINGBUFFER_ERR_NO_SPACE);
}

TEST_F(RingbufferWriter, OnlyTheOpenReservationIsCommittedAndOnlyOnce)
{
    make(100, 4);
    ringbuffer_buffer_t first{};
    ringbuffer_buffer_t last{};
    ASSERT_EQ(RingCode{ringbuffer_get_empty_buffer(rb, 10, &first)}, 0);
    ASSERT_EQ(RingCode{ringbuffer_get_empty_buffer(rb, 20, &last)}, 0);
    // An uncommitted reservation does not move the write position, so the second call hands out
    // the same place and replaces the first.
    ASSERT_EQ(first.offset, last.offset);
    ringbuffer_buffer_t longer = last;
    longer.size = 21;
    ringbuffer_buffer_t elsewhere = last;
    elsewhere.offset = 50;
    ringbuffer_buffer_t beyond = last;
    // In 32 bits this offset plus the size of 20 wraps round to 4, so a bounds check on the plain
    // sum would let it through.
    beyond.offset = 0xFFFFFFF0u;
    for (ringbuffer_buffer_t *bad : {&longer, &elsewhere, &beyond}) {
        ringbuffer_push_unit(rb, bad);
        // With 4 slots and nothing committed, latest stands at 3, which makes slot 0 the next one.
        // A refused push leaves it there.
        EXPECT_EQ(rb->latest, 3);
    }
    ringbuffer_push_unit(rb, nullptr);
    ringbuffer_push_unit(nullptr, &last);
    // A commit may be smaller than its reservation, and the unit then takes the committed length.
    ringbuffer_buffer_t shorter = last;
    shorter.size = 5;
    ringbuffer_push_unit(rb, &shorter);
    EXPECT_EQ(rb->latest, 0);
    EXPECT_EQ(rb->slots[0].len, 5u);
    ringbuffer_push_unit(rb, &shorter); // already committed
    EXPECT_EQ(rb->latest, 0);
    EXPECT_EQ(reserve_at(rb, 10), 5); // the next region starts behind the shorter unit
}

TEST_F(RingbufferWriter, CommitKeepsTheHoldsOfTheSlot)
{
    make(100, 2);
    ASSERT_EQ(commit_unit(rb, 10), 0);
    hold_latest();
    ASSERT_EQ(commit_unit(rb, 10), 10);
    ASSERT_EQ(commit_unit(rb, 10), 20); // back into slot 0, still held once
    // The hold count belongs to the slot and is not reset when a new unit moves in. Clearing it
    // would leave the reader's later release without a matching hold.
    EXPECT_EQ(rb->slots[0].holds, 1);
    EXPECT_EQ(rb->slots[0].offset, 20u);
}

} // namespace
