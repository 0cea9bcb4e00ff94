// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// One writer and eight reader threads on one buffer: every unit a reader
// holds is whole and stays whole until it is put back, as long as its slot
// is not reused by a later commit (a hold belongs to the slot; once the
// writer has gone round all slots the bytes are no longer covered); the
// buffer is destroyed under the readers' feet and released by the last of
// them.
// Latest callbacks run while other threads register and unregister them.
#include <sched.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ringbuffer_fixture.h"
#include "tests/fixtures/error_codes.h"

using testkit::RingCode;

namespace {

constexpr int kReaders = 8;
constexpr uint32_t kUnits = 4000;
constexpr uint32_t kSlots = 4096;
constexpr int32_t kArea = 16 * 1024; // about ten units: the writer laps the bytes quickly

uint32_t unit_size(uint32_t seq)
{
    return 8 + (seq * 2654435761u) % 3000;
}
uint8_t unit_byte(uint32_t seq, uint32_t i)
{
    return static_cast<uint8_t>(seq * 31 + i);
}

void fill_unit(uint8_t *data, uint32_t seq)
{
    memcpy(data, &seq, sizeof seq);
    for (uint32_t i = sizeof seq; i < unit_size(seq); i++)
        data[i] = unit_byte(seq, i);
}

// Whether the unit is exactly what the writer wrote for seq.
bool whole_unit(const ringbuffer_unit_t &unit, uint32_t seq)
{
    if (unit.len != unit_size(seq))
        return false;
    uint32_t stamped = 0;
    memcpy(&stamped, unit.data, sizeof stamped);
    if (stamped != seq)
        return false;
    for (uint32_t i = sizeof seq; i < unit.len; i++) {
        if (unit.data[i] != unit_byte(seq, i))
            return false;
    }
    return true;
}

struct ReaderTally {
    uint32_t units = 0;
    uint32_t torn = 0;        // not whole while the slot was still theirs
    uint32_t slot_reused = 0; // held across a reuse of the slot
    uint32_t out_of_order = 0;
    uint32_t tested = 0; // held while the writer went round over or waited
};

// The sequence number of the writer's last commit.
std::atomic<uint32_t> g_committed{0};
// Bytes the writer has committed, whether it is waiting for the readers to
// let go of bytes it needs, and whether it is done.
std::atomic<uint32_t> g_bytes_committed{0}; // 32 bits: the board has no 64-bit atomics
std::atomic<bool> g_writer_waiting{false};
std::atomic<bool> g_writer_done{false};
// Readers that have taken their first unit: the writer waits for all of
// them after its first commit, so a reader that a loaded machine schedules
// late still sees units before the writer is done.
std::atomic<int> g_readers_under_way{0};

void follow(int32_t key, std::atomic<int> *attached, ReaderTally *tally)
{
    ringbuffer_reader_t reader{};
    if (ringbuffer_attach(key, &reader) != 0)
        return;
    attached->fetch_add(1);
    uint32_t last_seq = 0;
    bool synced = false;
    for (;;) {
        ringbuffer_unit_t unit{};
        const int rc = synced ? ringbuffer_get_next_unit(&reader, &unit) : ringbuffer_get_latest_unit(&reader, &unit);
        if (rc == RINGBUFFER_ERR_DESTROYED)
            break;
        if (rc == RINGBUFFER_ERR_UNIT_LOST) {
            synced = false;
            sched_yield();
            continue;
        }
        if (rc != 0) {
            sched_yield();
            continue;
        }
        synced = true;
        const uint32_t seq = reader.seq;
        if (seq <= last_seq)
            tally->out_of_order++;
        last_seq = seq;
        if (tally->units++ == 0)
            g_readers_under_way.fetch_add(1);
        bool whole = whole_unit(unit, seq);
        // Hold it until the writer needs its bytes: it has written a whole
        // area's worth since (so it went round over them), or it waits.
        const uint32_t bytes_then = g_bytes_committed.load();
        bool needed = false;
        for (;;) {
            needed = g_bytes_committed.load() - bytes_then >= static_cast<uint32_t>(kArea) || g_writer_waiting.load();
            if (needed || g_writer_done.load())
                break;
            sched_yield();
        }
        tally->tested += needed ? 1 : 0;
        whole = whole && whole_unit(unit, seq);
        // The slot is reused by commit seq + kSlots; bytes can only go
        // after that.
        if (g_committed.load() >= seq + kSlots)
            tally->slot_reused++;
        else if (!whole)
            tally->torn++;
        ringbuffer_put_unit(&reader, &unit);
    }
    ringbuffer_detach(&reader);
}

TEST(RingbufferThreads, OneWriterEightReadersNeverSeeATornUnit)
{
    constexpr int32_t kKey = 500;
    ringbuffer_t *rb = ringbuffer_create(kKey, kArea, kSlots);
    ASSERT_NE(rb, nullptr);
    std::atomic<int> attached{0};
    ReaderTally tallies[kReaders];
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; i++)
        readers.emplace_back(follow, kKey, &attached, &tallies[i]);
    while (attached.load() < kReaders)
        sched_yield();

    for (uint32_t seq = 1; seq <= kUnits; seq++) {
        ringbuffer_buffer_t buf{};
        while (ringbuffer_get_empty_buffer(rb, unit_size(seq), &buf) != 0) {
            g_writer_waiting.store(true);
            sched_yield(); // the readers hold too much; they let go soon
        }
        g_writer_waiting.store(false);
        fill_unit(buf.data, seq);
        ringbuffer_push_unit(rb, &buf);
        g_bytes_committed.fetch_add(unit_size(seq));
        g_committed.store(seq);
        while (seq == 1 && g_readers_under_way.load() < kReaders)
            sched_yield();
    }
    g_writer_done.store(true);
    ringbuffer_destroy(rb);
    for (std::thread &t : readers)
        t.join();

    for (int i = 0; i < kReaders; i++) {
        EXPECT_GT(tallies[i].units, 0u) << "reader " << i << ", slot reused under " << tallies[i].slot_reused;
        EXPECT_GT(tallies[i].tested, 0u) << "reader " << i << " never held a unit the writer needed";
        EXPECT_EQ(tallies[i].torn, 0u) << "reader " << i;
        EXPECT_EQ(tallies[i].out_of_order, 0u) << "reader " << i;
    }
    EXPECT_EQ(ringbuffer_create(kKey, 16, 1) != nullptr, true);
    ringbuffer_reader_t last{};
    ASSERT_EQ(RingCode{ringbuffer_attach(kKey, &last)}, 0);
    ringbuffer_destroy(last.rb);
    ringbuffer_detach(&last);
}

std::atomic<uint32_t> g_latest_calls{0};
void count_a(void *)
{
    g_latest_calls.fetch_add(1);
}
void count_b(void *)
{
    g_latest_calls.fetch_add(1);
}

TEST(RingbufferThreads, LatestCallbacksRunWhileOthersRegisterAndUnregisterThem)
{
    constexpr int32_t kKey = 501;
    ringbuffer_t *rb = ringbuffer_create(kKey, 64, 4);
    ASSERT_NE(rb, nullptr);
    ASSERT_EQ(RingCode{ringbuffer_register_latest_cb(rb, count_a, nullptr)}, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> attached{0};
    std::vector<std::thread> askers;
    for (int i = 0; i < 4; i++) {
        askers.emplace_back([&stop, &attached] {
            ringbuffer_reader_t reader{};
            if (ringbuffer_attach(kKey, &reader) != 0)
                return;
            attached.fetch_add(1);
            ringbuffer_unit_t unit{};
            while (!stop.load())
                ringbuffer_get_latest_unit(&reader, &unit);
            ringbuffer_detach(&reader);
        });
    }
    while (attached.load() < 4)
        sched_yield();
    for (int round = 0; round < 3000 || g_latest_calls.load() < 1000; round++) {
        ringbuffer_cb_t cb = round % 2 ? count_a : count_b;
        ringbuffer_unregister_latest_cb(rb, cb);
        ringbuffer_register_latest_cb(rb, cb, nullptr);
        if (round % 100 == 0)
            sched_yield();
    }
    stop.store(true);
    for (std::thread &t : askers)
        t.join();
    EXPECT_GT(g_latest_calls.load(), 0u);
    ringbuffer_destroy(rb);
}

} // namespace
