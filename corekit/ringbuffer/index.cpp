// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The chain of valid units in offset order and the set of held units, kept
// behind the slot array of each buffer.
#include "corekit/ringbuffer/ringbuffer_internal.h"

namespace corekit::ring_detail {

void UnitIndex::chain_unlink(uint16_t ref)
{
    IndexLinks &link = links_[ref - 1];
    if (link.prev != kNoSlot)
        links_[link.prev - 1].next = link.next;
    else
        header_->first = link.next;
    if (link.next != kNoSlot)
        links_[link.next - 1].prev = link.prev;
    // Hints pointing at the unit fall back to the unit before it, which
    // still lies before whatever they marked.
    if (header_->writer_hint == ref)
        header_->writer_hint = link.prev;
    if (header_->open_pred == ref)
        header_->open_pred = link.prev;
    link.next = kNoSlot;
    link.prev = kNoSlot;
}

void UnitIndex::chain_insert_after(uint16_t pred, uint16_t ref)
{
    IndexLinks &link = links_[ref - 1];
    const uint16_t after = pred != kNoSlot ? links_[pred - 1].next : header_->first;
    link.prev = pred;
    link.next = after;
    if (pred != kNoSlot)
        links_[pred - 1].next = ref;
    else
        header_->first = ref;
    if (after != kNoSlot)
        links_[after - 1].prev = ref;
}

void UnitIndex::held_prune()
{
    uint16_t k = 0;
    while (k < header_->held_count) {
        const uint16_t ref = links_[k].held;
        if (blocks_reservations(rb_->slots[ref - 1])) {
            k++;
            continue;
        }
        // Move the last member into the leaving one's place.
        const uint16_t last = links_[header_->held_count - 1].held;
        links_[k].held = last;
        links_[last - 1].held_pos = static_cast<uint16_t>(k + 1);
        links_[ref - 1].held_pos = kNoSlot;
        header_->held_count--;
    }
}

uint16_t UnitIndex::first_blocker(uint32_t pos, uint32_t size) const
{
    for (uint16_t k = 0; k < header_->held_count; k++) {
        const uint16_t ref = links_[k].held;
        if (overlaps(rb_->slots[ref - 1], pos, size))
            return ref;
    }
    return kNoSlot;
}

} // namespace corekit::ring_detail
