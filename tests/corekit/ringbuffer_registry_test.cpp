// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Buffers by key: creation and its refusals, destroy while readers drain,
// attach and detach.
#include "ringbuffer_fixture.h"
#include "tests/fixtures/error_codes.h"

using testkit::RingCode;

namespace {

using ringtest::commit_unit;
using ringtest::Reader;

// Checks how buffers are found by key and how long they live. A key belongs to at most one live
// buffer; destroying it frees the key at once, while the memory stays until the last attached
// reader detaches. The tests walk through create, attach, destroy and detach in different orders,
// including repeated and unmatched calls, and watch the user count and the pointers. Each test has
// its own key, so a buffer left by one cannot disturb another.
struct CreateCase {
    const char *name;
    int32_t size;
    int32_t count;
    bool created;
};

TEST(RingbufferRegistry, CreateRefusesSizesAndSlotCountsOutOfRange)
{
    const CreateCase cases[] = {
        {"zero size", 0, 4, false},
        {"negative size", -1, 4, false},
        {"zero slots", 64, 0, false},
        {"negative slots", 64, -1, false},
        {"one slot more than the 16-bit fields hold", 64, 65536, false},
        {"one slot", 1, 1, true},
        {"the most slots", 64, 65535, true},
    };
    for (const CreateCase &c : cases) {
        // Every case uses the same key, so a created buffer must be destroyed before the next
        // round.
        ringbuffer_t *rb = ringbuffer_create(100, c.size, c.count);
        EXPECT_EQ(rb != nullptr, c.created) << c.name;
        if (rb == nullptr)
            continue;
        EXPECT_EQ(rb->slot_count, c.count) << c.name;
        // Latest starts at the last slot, so that the first commit goes to slot 0. That slot's
        // offset starts at the area size: 64 bytes and 65535 slots give latest 65534 and offset
        // 64.
        EXPECT_EQ(rb->latest, c.count - 1) << c.name;
        EXPECT_EQ(rb->slots[c.count - 1].offset, static_cast<uint32_t>(c.size)) << c.name;
        EXPECT_EQ(rb->alive, 1) << c.name;
        ringbuffer_destroy(rb);
    }
}

TEST(RingbufferRegistry, ALiveKeyIsNeverCreatedTwice)
{
    ringbuffer_t *rb = ringbuffer_create(101, 64, 4);
    ASSERT_NE(rb, nullptr);
    EXPECT_EQ(ringbuffer_create(101, 64, 4), nullptr);
    // The key alone decides; a different size and slot count do not help.
    EXPECT_EQ(ringbuffer_create(101, 128, 8), nullptr);
    ringbuffer_destroy(rb);
    rb = ringbuffer_create(101, 64, 4);
    EXPECT_NE(rb, nullptr);
    ringbuffer_destroy(rb);
}

TEST(RingbufferRegistry, KeyIsCreatedAgainWhileOldReadersDrain)
{
    ringbuffer_t *old_rb = ringbuffer_create(102, 64, 4);
    ASSERT_NE(old_rb, nullptr);
    ASSERT_EQ(commit_unit(old_rb, 10, 0x11), 0);
    Reader old_reader(102);
    ASSERT_TRUE(old_reader.attached());
    ringbuffer_unit_t held{};
    ASSERT_EQ(RingCode{ringbuffer_get_latest_unit(&old_reader.record, &held)}, 0);

    ringbuffer_destroy(old_rb);
    // The key is free again although the old reader is still attached.
    ringbuffer_t *new_rb = ringbuffer_create(102, 32, 2);
    ASSERT_NE(new_rb, nullptr);
    // The old buffer has not been released yet, so its address cannot have been given out again.
    ASSERT_NE(new_rb, old_rb);
    Reader new_reader(102);
    EXPECT_EQ(new_reader.record.rb, new_rb);

    // The old reader still sees the bytes it holds, gets no more units,
    // and can still give its unit back.
    EXPECT_EQ(held.data[0], 0x11);
    EXPECT_EQ(old_rb->alive, 0);
    ringbuffer_unit_t unit{};
    EXPECT_EQ(RingCode{ringbuffer_get_latest_unit(&old_reader.record, &unit)}, RINGBUFFER_ERR_DESTROYED);
    // The put goes through the buffer pointer in the reader's record, not through the key, so it
    // reaches the old buffer.
    EXPECT_EQ(RingCode{ringbuffer_put_unit(&old_reader.record, &held)}, 0);
    old_reader.detach(); // releases the old buffer (the leak check of the sanitizer run sees it)
    ringbuffer_destroy(new_rb);
}

TEST(RingbufferRegistry, AttachFindsOnlyLiveKeys)
{
    ringbuffer_reader_t reader{};
    EXPECT_EQ(RingCode{ringbuffer_attach(103, &reader)}, -1);
    // No buffer has this key yet, so the code shows that the null reader is noticed before the key
    // is looked up.
    EXPECT_EQ(RingCode{ringbuffer_attach(103, nullptr)}, RINGBUFFER_ERR_PARAM);
    ringbuffer_t *rb = ringbuffer_create(103, 64, 4);
    // Leftover values, to show that attaching resets the cursor.
    reader.seq = 77;
    reader.index = 3;
    ASSERT_EQ(RingCode{ringbuffer_attach(103, &reader)}, 0);
    EXPECT_EQ(reader.rb, rb);
    EXPECT_EQ(reader.seq, 0u);
    EXPECT_EQ(reader.index, 0);
    EXPECT_EQ(rb->users, 1);
    ringbuffer_detach(&reader);
    EXPECT_EQ(rb->users, 0);
    // Detaching leaves the pointer in the record, so a second detach arrives with a stale pointer;
    // the next test covers that.
    EXPECT_EQ(reader.rb, rb);
    ringbuffer_destroy(rb);
    EXPECT_EQ(RingCode{ringbuffer_attach(103, &reader)}, -1);
}

// Two readers are needed to separate the steps: the first detach leaves the buffer draining and
// the second releases it. Later calls have to recognise a released buffer from the pointer value
// alone, without reading through it.
TEST(RingbufferRegistry, RepeatedDetachOrDestroyOfAReleasedBufferDoesNothing)
{
    ringbuffer_t *rb = ringbuffer_create(104, 64, 4);
    ringbuffer_reader_t first{};
    ringbuffer_reader_t second{};
    ASSERT_EQ(RingCode{ringbuffer_attach(104, &first)}, 0);
    ASSERT_EQ(RingCode{ringbuffer_attach(104, &second)}, 0);
    ringbuffer_destroy(rb);
    ringbuffer_destroy(rb); // still draining: nothing
    ringbuffer_detach(&first);
    ringbuffer_detach(&second); // the release
    // Both now point at released memory; neither call may touch it.
    ringbuffer_detach(&second);
    ringbuffer_destroy(rb);
    ringbuffer_detach(nullptr);
    ringbuffer_destroy(nullptr);
    ringbuffer_reader_t never_attached{};
    ringbuffer_detach(&never_attached);
}

TEST(RingbufferRegistry, ADetachWithoutAttachDoesNotCountAReaderAway)
{
    ringbuffer_t *rb = ringbuffer_create(105, 64, 4);
    ringbuffer_reader_t reader{};
    // Set by hand, so the record names a live buffer that never counted it as a user.
    reader.rb = rb;
    ringbuffer_detach(&reader);
    // The count stays at zero, and the buffer is still there for the destroy below.
    EXPECT_EQ(rb->users, 0);
    ringbuffer_destroy(rb);
}

} // namespace
