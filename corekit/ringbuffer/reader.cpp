// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The readers' side: the four gets and the put.
#include <stdlib.h>

#include "corekit/ringbuffer/ringbuffer_internal.h"

using namespace corekit::ring_detail;

namespace {

// Hands slot i to the reader as a unit and counts the hold. A hold count
// at its limit refuses the get rather than wrap and let the bytes go.
// Inline: it is most of every get.
__attribute__((always_inline)) inline int hand_out(ringbuffer_t *rb, uint16_t i, ringbuffer_unit_t *out)
{
    ringbuffer_slot_t &slot = rb->slots[i];
    if (slot.holds == kMaxHolds)
        return kTooManyHolds;
    slot.holds++;
    if (slot.holds == 1)
        UnitIndex(rb).held_note(ref_of(i));
    out->len = slot.len;
    out->data = rb->data + slot.offset;
    out->time = slot.time;
    out->index = i;
    return 0;
}

constexpr int kNoUnit = -1;

// The index of the valid unit whose time is nearest to t: the last exact
// match, else the lowest slot at the smallest distance; kNoUnit when no unit
// qualifies (slot 0 may then be a region a writer is filling).
int nearest_in_time(const ringbuffer_t *rb, int32_t t)
{
    int best = kNoUnit;
    int64_t best_distance = 100000000;
    for (uint16_t i = 0; i < rb->slot_count; i++) {
        const ringbuffer_slot_t &slot = rb->slots[i];
        if (slot.valid != 1 || slot.time == 0)
            continue;
        if (slot.time == t) {
            best = i;
            best_distance = 0;
            continue;
        }
        const int64_t distance = llabs(static_cast<int64_t>(slot.time) - t);
        if (distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

// The frame every get shares: argument checks, the lock, the refusal of a
// destroyed buffer, then pick(rb, hold), which chooses and hands out the
// unit or refuses. Each get has its own copy, so the gets a reader repeats
// run no code of the others.
template <typename Pick>
int get_unit(ringbuffer_reader_t *reader, ringbuffer_unit_t *out, Pick pick)
{
    if (reader == nullptr || out == nullptr || reader->rb == nullptr)
        return RINGBUFFER_ERR_PARAM;
    ringbuffer_t *rb = reader->rb;
    MutexLock hold(&rb->lock);
    if (load_alive(rb) == 0)
        return RINGBUFFER_ERR_DESTROYED;
    return pick(rb, hold);
}

} // namespace

extern "C" {

int ringbuffer_get_latest_unit(ringbuffer_reader_t *reader, ringbuffer_unit_t *out)
{
    return get_unit(reader, out, [reader, out](ringbuffer_t *rb, MutexLock &hold) {
        const ringbuffer_slot_t &newest = rb->slots[rb->latest];
        if (newest.valid == 0) {
            run_latest_callbacks(rb, hold);
            return static_cast<int>(RINGBUFFER_ERR_UNIT_LOST);
        }
        const int rc = hand_out(rb, rb->latest, out);
        if (rc == 0) {
            reader->index = rb->latest;
            reader->seq = newest.seq;
        }
        return rc;
    });
}

int ringbuffer_get_next_unit(ringbuffer_reader_t *reader, ringbuffer_unit_t *out)
{
    return get_unit(reader, out, [reader, out](ringbuffer_t *rb, MutexLock &) {
        if (reader->index >= rb->slot_count)
            return static_cast<int>(RINGBUFFER_ERR_PARAM);
        if (reader->seq == rb->slots[rb->latest].seq)
            return static_cast<int>(RINGBUFFER_ERR_NO_NEW);
        const uint16_t i = slot_after(rb, reader->index);
        const uint32_t seq = seq_after(reader->seq);
        if (rb->slots[i].seq != seq || rb->slots[i].valid != 1)
            return static_cast<int>(RINGBUFFER_ERR_UNIT_LOST);
        const int rc = hand_out(rb, i, out);
        if (rc == 0) {
            reader->index = i;
            reader->seq = seq;
        }
        return rc;
    });
}

int ringbuffer_get_current_unit(ringbuffer_reader_t *reader, ringbuffer_unit_t *out)
{
    return get_unit(reader, out, [reader, out](ringbuffer_t *rb, MutexLock &) {
        if (reader->index >= rb->slot_count)
            return static_cast<int>(RINGBUFFER_ERR_PARAM);
        const ringbuffer_slot_t &slot = rb->slots[reader->index];
        if (slot.seq != reader->seq || slot.valid == 0)
            return static_cast<int>(RINGBUFFER_ERR_UNIT_LOST);
        return hand_out(rb, reader->index, out);
    });
}

int ringbuffer_get_unit_by_time(ringbuffer_reader_t *reader, ringbuffer_unit_t *out, int32_t t)
{
    return get_unit(reader, out, [out, t](ringbuffer_t *rb, MutexLock &) {
        const int i = nearest_in_time(rb, t);
        if (i == kNoUnit)
            return static_cast<int>(RINGBUFFER_ERR_NO_NEW);
        return hand_out(rb, static_cast<uint16_t>(i), out);
    });
}

int ringbuffer_put_unit(ringbuffer_reader_t *reader, ringbuffer_unit_t *unit)
{
    if (reader == nullptr || unit == nullptr || reader->rb == nullptr)
        return RINGBUFFER_ERR_PARAM;
    ringbuffer_t *rb = reader->rb;
    if (unit->index >= rb->slot_count)
        return RINGBUFFER_ERR_PARAM;
    MutexLock hold(&rb->lock);
    ringbuffer_slot_t &slot = rb->slots[unit->index];
    // A put without a matching get leaves the count at 0. A unit no longer
    // held leaves the held set at the next reservation.
    if (slot.holds != 0)
        slot.holds--;
    return 0;
}

} // extern "C"
