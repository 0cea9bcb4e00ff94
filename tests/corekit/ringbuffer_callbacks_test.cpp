// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Push and latest callbacks: registration rules, order, and latest
// callbacks that run without the buffer's lock.
#include <vector>

#include "ringbuffer_fixture.h"
#include "tests/fixtures/error_codes.h"

using testkit::RingCode;

namespace {

using ringtest::commit_unit;
using ringtest::Reader;

// Registers small recording functions on a ring buffer's push and latest lists, then compares the
// numbers they leave in g_calls with the expected order. A commit sets off the push callbacks; a
// Reader attached through the same key sets off the latest callbacks when it asks for the newest
// unit and there is none. g_calls and g_rb are globals because a callback receives nothing but its
// void pointer. Entries add up over one test, so later checks include the earlier calls.
constexpr int32_t kKey = 400;
std::vector<int> g_calls;
ringbuffer_t *g_rb = nullptr;

// The hundreds tell which function ran and the rest which arg it was registered with: record_b
// with word(2) logs 202. Args must stay below 100 to keep the two apart.
void record_a(void *arg)
{
    g_calls.push_back(100 + static_cast<int>(reinterpret_cast<intptr_t>(arg)));
}
void record_b(void *arg)
{
    g_calls.push_back(200 + static_cast<int>(reinterpret_cast<intptr_t>(arg)));
}
void record_c(void *arg)
{
    g_calls.push_back(300 + static_cast<int>(reinterpret_cast<intptr_t>(arg)));
}

// Carries a small number inside a pointer that is never dereferenced; the record functions turn it
// back through intptr_t.
void *word(int n)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(n));
}

class RingbufferCallbacks : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log outlives a test, so it is emptied before callbacks of the next one can run.
        g_calls.clear();
        rb = g_rb = ringbuffer_create(kKey, 100, 4);
        ASSERT_NE(rb, nullptr);
    }
    void TearDown() override { ringbuffer_destroy(rb); }
    ringbuffer_t *rb = nullptr;
};

using Register = int (*)(ringbuffer_t *, ringbuffer_cb_t, void *);
using Unregister = int (*)(ringbuffer_t *, ringbuffer_cb_t);
// Lets the same registration checks run against both lists; name shows in a failure which list it
// was.
struct ListCase {
    const char *name;
    Register add;
    Unregister remove;
};
const ListCase kLists[] = {
    {"push", ringbuffer_register_push_cb, ringbuffer_unregister_push_cb},
    {"latest", ringbuffer_register_latest_cb, ringbuffer_unregister_latest_cb},
};

TEST_F(RingbufferCallbacks, ACallbackIsRegisteredOncePerListWhateverItsArg)
{
    for (const ListCase &l : kLists) {
        EXPECT_EQ(RingCode{l.add(rb, record_a, word(1))}, 0) << l.name;
        // The function alone identifies a registration, so a different arg does not make it a new
        // one.
        EXPECT_EQ(RingCode{l.add(rb, record_a, word(2))}, -1) << l.name;
        EXPECT_EQ(RingCode{l.add(rb, nullptr, word(1))}, -1) << l.name;
        EXPECT_EQ(RingCode{l.add(nullptr, record_a, word(1))}, -1) << l.name;
        EXPECT_EQ(RingCode{l.remove(rb, record_b)}, -1) << l.name;
        EXPECT_EQ(RingCode{l.remove(rb, nullptr)}, -1) << l.name;
        EXPECT_EQ(RingCode{l.remove(nullptr, record_a)}, -1) << l.name;
        EXPECT_EQ(RingCode{l.remove(rb, record_a)}, 0) << l.name;
        EXPECT_EQ(RingCode{l.remove(rb, record_a)}, -1) << l.name;
        // Removal frees the function for a new registration. It also leaves record_a on both
        // lists, which the check after the loop relies on.
        EXPECT_EQ(RingCode{l.add(rb, record_a, word(3))}, 0) << l.name;
    }
    // Each list is its own: the push list's record_a does not run as a latest callback.
    ASSERT_EQ(RingCode{ringbuffer_unregister_latest_cb(rb, record_a)}, 0);
    Reader r(kKey);
    ringbuffer_unit_t unit{};
    // Nothing was committed, so this get walks the latest list. That list is now empty, and a 103
    // in the log could only come from the push list.
    EXPECT_EQ(RingCode{ringbuffer_get_latest_unit(&r.record, &unit)}, RINGBUFFER_ERR_UNIT_LOST);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(RingbufferCallbacks, PushCallbacksRunAfterEveryCommitNewestFirst)
{
    ASSERT_EQ(RingCode{ringbuffer_register_push_cb(rb, record_a, word(1))}, 0);
    ASSERT_EQ(RingCode{ringbuffer_register_push_cb(rb, record_b, word(2))}, 0);
    ASSERT_EQ(RingCode{ringbuffer_register_push_cb(rb, record_c, word(3))}, 0);
    ringbuffer_buffer_t buf{};
    ASSERT_EQ(RingCode{ringbuffer_get_empty_buffer(rb, 10, &buf)}, 0);
    // Reserving alone must not run push callbacks; only the commit does.
    EXPECT_TRUE(g_calls.empty());
    ringbuffer_push_unit(rb, &buf);
    EXPECT_EQ(g_calls, (std::vector<int>{303, 202, 101}));
    ASSERT_EQ(RingCode{ringbuffer_unregister_push_cb(rb, record_b)}, 0);
    ASSERT_GE(commit_unit(rb, 10), 0);
    // Dropping the middle registration keeps the order of the others: the second commit adds 303
    // and 101 to the first three entries.
    EXPECT_EQ(g_calls, (std::vector<int>{303, 202, 101, 303, 101}));
}

TEST_F(RingbufferCallbacks, LatestCallbacksRunOnlyWhileTheNewestSlotIsEmpty)
{
    ASSERT_EQ(RingCode{ringbuffer_register_latest_cb(rb, record_a, word(1))}, 0);
    ASSERT_EQ(RingCode{ringbuffer_register_latest_cb(rb, record_b, word(2))}, 0);
    Reader r(kKey);
    ringbuffer_unit_t unit{};
    EXPECT_EQ(RingCode{ringbuffer_get_latest_unit(&r.record, &unit)}, RINGBUFFER_ERR_UNIT_LOST);
    EXPECT_EQ(g_calls, (std::vector<int>{202, 101}));
    ASSERT_EQ(commit_unit(rb, 10), 0);
    EXPECT_EQ(RingCode{ringbuffer_get_latest_unit(&r.record, &unit)}, 0);
    // The unit has to be given back here, since a held unit would block the reservation of all 100
    // bytes below.
    ringbuffer_put_unit(&r.record, &unit);
    EXPECT_EQ(g_calls.size(), 2u);
    // Covering the newest unit empties the newest slot again.
    ASSERT_EQ(ringtest::reserve_at(rb, 100), 0);
    EXPECT_EQ(RingCode{ringbuffer_get_latest_unit(&r.record, &unit)}, RINGBUFFER_ERR_UNIT_LOST);
    EXPECT_EQ(g_calls.size(), 4u);
}

// A latest callback that uses the same buffer: it commits a unit (which
// takes the buffer's lock) and drops the other callback from the list.
void produce_and_drop_b(void *)
{
    g_calls.push_back(1);
    ringbuffer_unregister_latest_cb(g_rb, record_b);
    commit_unit(g_rb, 10);
}

// Unregisters itself while it runs.
void drop_self(void *)
{
    g_calls.push_back(2);
    ringbuffer_unregister_latest_cb(g_rb, drop_self);
    ringbuffer_register_latest_cb(g_rb, record_c, word(9)); // registered during the walk: not called by it
}

TEST_F(RingbufferCallbacks, LatestCallbacksMayUseTheBufferAndChangeTheList)
{
    // The walk goes newest first: drop_self logs 2, then produce_and_drop_b logs 1 and removes
    // record_b before its turn. Neither 202 nor the 309 of the late record_c may appear.
    ASSERT_EQ(RingCode{ringbuffer_register_latest_cb(rb, record_b, word(2))}, 0);
    ASSERT_EQ(RingCode{ringbuffer_register_latest_cb(rb, produce_and_drop_b, nullptr)}, 0);
    ASSERT_EQ(RingCode{ringbuffer_register_latest_cb(rb, drop_self, nullptr)}, 0);
    Reader r(kKey);
    ringbuffer_unit_t unit{};
    // The get still reports a lost unit although a callback has just committed one; the reader has
    // to ask again.
    EXPECT_EQ(RingCode{ringbuffer_get_latest_unit(&r.record, &unit)}, RINGBUFFER_ERR_UNIT_LOST);
    EXPECT_EQ(g_calls, (std::vector<int>{2, 1}));
    // The unit the callback committed is there for the retry.
    EXPECT_EQ(RingCode{ringbuffer_get_latest_unit(&r.record, &unit)}, 0);
    ringbuffer_put_unit(&r.record, &unit);
    EXPECT_EQ(RingCode{ringbuffer_unregister_latest_cb(rb, drop_self)}, -1);
    EXPECT_EQ(RingCode{ringbuffer_unregister_latest_cb(rb, record_b)}, -1);
    EXPECT_EQ(RingCode{ringbuffer_unregister_latest_cb(rb, record_c)}, 0);
}

TEST_F(RingbufferCallbacks, TheFinalReleaseFreesRegistrationsLeftOnTheLists)
{
    // Checked by the leak detector of the sanitizer run.
    ASSERT_EQ(RingCode{ringbuffer_register_push_cb(rb, record_a, nullptr)}, 0);
    ASSERT_EQ(RingCode{ringbuffer_register_latest_cb(rb, record_b, nullptr)}, 0);
    // The attached reader keeps the buffer in existence after the destroy, so the detach below is
    // the final release, with one registration left on each list.
    Reader r(kKey);
    ringbuffer_destroy(rb);
    // Keeps TearDown from passing the already destroyed buffer on a second time.
    rb = nullptr;
    r.detach();
}

} // namespace
