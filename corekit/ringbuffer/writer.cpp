// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The writer's side: reserving a region and committing it as a unit.
//
// A reservation lands on the lowest position, from where the newest unit
// ends (or from 0 after one wrap), whose region fits before the end of the
// area and overlaps no held unit. Each held unit in the way moves the
// candidate to its end; the positions it skips all overlap it. Only the held
// set is searched for those, and only the chain around the chosen region is
// walked to invalidate what it covers, so the cost follows the held and
// overlapped units, not the slot count.
#include <time.h>

#include "corekit/ringbuffer/ringbuffer_internal.h"

using namespace corekit::ring_detail;

namespace {

uint32_t unit_end(const ringbuffer_slot_t &slot)
{
    return slot.offset + slot.len;
}

// Invalidates every valid unit overlapping [pos, pos + size). walk_from is
// a chain unit that lies before every such unit (kNoSlot: the chain's
// start). Leaves the unit before the region in open_pred.
void invalidate_region(ringbuffer_t *rb, UnitIndex &index, uint32_t pos, uint32_t size, uint16_t walk_from)
{
    uint16_t pred = walk_from != kNoSlot ? index.prev(walk_from) : kNoSlot;
    uint16_t ref = walk_from != kNoSlot ? walk_from : index.header().first;
    while (ref != kNoSlot) {
        ringbuffer_slot_t &slot = rb->slots[slot_of(ref)];
        if (slot.offset > pos + size)
            break;
        const uint16_t next = index.next(ref);
        if (overlaps(slot, pos, size)) {
            slot.valid = 0;
            index.chain_unlink(ref);
        } else if (slot.offset < pos) {
            pred = ref;
        } else {
            break;
        }
        ref = next;
    }
    index.header().open_pred = pred;
}

int reserve(ringbuffer_t *rb, uint32_t size, uint32_t *found)
{
    UnitIndex index(rb);
    index.held_prune();
    // The newest unit ends inside the area or at its end; the division
    // (a library call on the board) is left for fields set from outside.
    const uint32_t newest_end = unit_end(rb->slots[rb->latest]);
    uint32_t pos = newest_end < rb->size ? newest_end : newest_end % rb->size;
    uint16_t walk_from = pos != 0 ? index.header().writer_hint : kNoSlot;
    bool wrapped = false;
    for (;;) {
        if (rb->size - pos < size) {
            if (wrapped)
                return RINGBUFFER_ERR_NO_SPACE;
            pos = 0;
            wrapped = true;
            walk_from = kNoSlot;
        }
        const uint16_t blocker = index.first_blocker(pos, size);
        if (blocker == kNoSlot)
            break;
        pos = unit_end(rb->slots[slot_of(blocker)]);
        walk_from = blocker;
    }
    invalidate_region(rb, index, pos, size, walk_from);
    IndexHeader &header = index.header();
    header.open = 1;
    header.open_offset = pos;
    header.open_size = size;
    *found = pos;
    return 0;
}

} // namespace

extern "C" {

int ringbuffer_get_empty_buffer(ringbuffer_t *rb, uint32_t size, ringbuffer_buffer_t *out)
{
    if (rb == nullptr || out == nullptr || size == 0)
        return RINGBUFFER_ERR_PARAM;
    if (size > rb->size)
        return RINGBUFFER_ERR_NO_SPACE;
    uint32_t pos = 0;
    {
        MutexLock hold(&rb->lock);
        const int rc = reserve(rb, size, &pos);
        if (rc != 0)
            return rc;
    }
    out->data = rb->data + pos;
    out->size = size;
    out->offset = pos;
    return 0;
}

void ringbuffer_push_unit(ringbuffer_t *rb, ringbuffer_buffer_t *buf)
{
    if (rb == nullptr || buf == nullptr)
        return;
    // Read before the lock: on the board it is a system call, and readers
    // need not wait for it.
    const auto now = static_cast<int32_t>(time(nullptr));
    MutexLock hold(&rb->lock);
    UnitIndex index(rb);
    IndexHeader &header = index.header();
    // Only the open reservation can be committed, and only once: anything
    // else could hand readers bytes of another unit or beyond the area.
    if (header.open == 0 || buf->offset != header.open_offset || buf->size > header.open_size)
        return;
    header.open = 0;

    const uint16_t n = slot_after(rb, rb->latest);
    const uint16_t ref = ref_of(n);
    ringbuffer_slot_t &slot = rb->slots[n];
    if (slot.valid != 0)
        index.chain_unlink(ref);
    slot.len = buf->size;
    slot.offset = buf->offset;
    slot.seq = seq_after(rb->slots[rb->latest].seq);
    slot.valid = 1;
    slot.time = now;
    index.chain_insert_after(header.open_pred, ref);
    header.writer_hint = ref;
    // A slot still held from its previous unit blocks with the new one.
    index.held_note(ref);
    rb->latest = n;
    run_push_callbacks(rb);
}

} // extern "C"
