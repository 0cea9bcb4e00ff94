/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// Internals shared by the ring-buffer files; not part of the public header.
//
// Behind the slot array, in the same heap block, each buffer keeps an index
// that lets a reservation touch only the units that matter to it:
// - the chain: every valid unit, in order of offset. Committed units are the
//   last reservation (or a prefix of it), and a reservation invalidates every
//   valid unit it overlaps, so valid units never overlap one another and the
//   chain is a strict order of disjoint regions;
// - the held set: every unit that blocks reservations (valid, held, not
//   empty), in no particular order, and those that stopped blocking since
//   the last reservation: a put only lowers the count, and the next
//   reservation drops what no longer blocks, so a get and its put touch
//   the set at most once between reservations.
// Slot references in the index are slot + 1, so that the zeroed block of a
// new buffer reads as "no slot" everywhere.
#pragma once

#include "corekit/ringbuffer/ringbuffer.h"
#include "internal/kref.h"
#include "internal/scoped_lock.h"

#include <stddef.h>
#include <stdint.h>

typedef struct ringbuffer_cb_entry {
    struct list_head link;
    ringbuffer_cb_t cb; /* null once unregistered while a latest walk was calling it */
    void *arg;
    corekit::Kref refs; /* the list's, and one per latest walk calling this entry right now */
} ringbuffer_cb_entry_t;

namespace corekit::ring_detail {

using corekit::MutexLock;

constexpr uint16_t kNoSlot = 0;
constexpr uint16_t kMaxHolds = UINT16_MAX;
constexpr int kTooManyHolds = -1;

inline uint16_t ref_of(uint32_t slot)
{
    return static_cast<uint16_t>(slot + 1);
}
inline uint16_t slot_of(uint16_t ref)
{
    return static_cast<uint16_t>(ref - 1);
}

// The sequence number of the unit committed after the one numbered seq.
// Numbers the ring gives out are below the modulus, and for those the
// test alone does it: every get and commit computes one.
inline uint32_t seq_after(uint32_t seq)
{
    const uint32_t next = seq + 1;
    return next < RINGBUFFER_SEQ_MODULUS ? next : next % RINGBUFFER_SEQ_MODULUS;
}

// The slot after i (below the slot count), without a division: the board's
// core divides in a library call.
inline uint16_t slot_after(const ringbuffer_t *rb, uint16_t i)
{
    return i + 1u < rb->slot_count ? static_cast<uint16_t>(i + 1u) : 0;
}

struct IndexHeader {
    uint32_t open_offset; // the reservation a commit must match
    uint32_t open_size;
    uint16_t open;        // 1 from a reservation until its commit
    uint16_t open_pred;   // unit right before the open region in the chain
    uint16_t writer_hint; // the newest unit, or the nearest unit before where it lay
    uint16_t first;       // first unit of the chain
    uint16_t held_count;
    uint16_t pad;
};

struct IndexLinks {
    uint16_t next; // chain neighbours
    uint16_t prev;
    uint16_t held_pos; // this slot's position in the held set + 1, kNoSlot when not held
    uint16_t held;     // in entry k < held_count: the k-th member of the held set
};

constexpr size_t align_up(size_t n, size_t to)
{
    return (n + to - 1) / to * to;
}

// Where the index starts in the block of a buffer of count slots.
inline size_t index_offset(uint32_t count)
{
    return align_up(offsetof(ringbuffer_t, slots) + count * sizeof(ringbuffer_slot_t), alignof(IndexHeader));
}

// Bytes of the block holding the header, count slots and the index.
inline size_t block_size(uint32_t count)
{
    return index_offset(count) + sizeof(IndexHeader) + count * sizeof(IndexLinks);
}

// The index of a buffer, reached through its block. Inline: every get and
// reservation makes one.
class UnitIndex {
public:
    explicit UnitIndex(ringbuffer_t *rb)
        : rb_(rb),
          header_(reinterpret_cast<IndexHeader *>(reinterpret_cast<char *>(rb) + index_offset(rb->slot_count))),
          links_(reinterpret_cast<IndexLinks *>(header_ + 1))
    {
    }

    IndexHeader &header() { return *header_; }
    uint16_t next(uint16_t ref) const { return links_[ref - 1].next; }
    uint16_t prev(uint16_t ref) const { return links_[ref - 1].prev; }

    void chain_unlink(uint16_t ref);
    void chain_insert_after(uint16_t pred, uint16_t ref);
    // Adds the slot to the held set if it blocks reservations now.
    void held_note(uint16_t ref);
    // Drops from the held set every unit that no longer blocks.
    void held_prune();
    // The first held unit overlapping [pos, pos + size), or kNoSlot.
    uint16_t first_blocker(uint32_t pos, uint32_t size) const;

private:
    ringbuffer_t *rb_;
    IndexHeader *header_;
    IndexLinks *links_;
};

// The overlap test of reservations: an empty unit overlaps a region that
// contains its offset or ends at it.
inline bool overlaps(const ringbuffer_slot_t &slot, uint32_t pos, uint32_t size)
{
    if (slot.len == 0)
        return pos <= slot.offset && slot.offset <= pos + size;
    return slot.offset < pos + size && pos < slot.offset + slot.len;
}

inline bool blocks_reservations(const ringbuffer_slot_t &slot)
{
    return slot.valid != 0 && slot.holds != 0 && slot.len != 0;
}

inline void UnitIndex::held_note(uint16_t ref)
{
    IndexLinks &link = links_[ref - 1];
    if (link.held_pos != kNoSlot || !blocks_reservations(rb_->slots[ref - 1]))
        return;
    links_[header_->held_count].held = ref;
    header_->held_count++;
    link.held_pos = header_->held_count;
}

inline uint16_t load_alive(const ringbuffer_t *rb)
{
    return __atomic_load_n(&rb->alive, __ATOMIC_ACQUIRE);
}
inline void store_alive(ringbuffer_t *rb, uint16_t value)
{
    __atomic_store_n(&rb->alive, value, __ATOMIC_RELEASE);
}

inline ringbuffer_cb_entry_t *entry_of(list_head *link)
{
    return list_entry(link, ringbuffer_cb_entry_t, link);
}

// Frees every callback registration of a buffer being released.
void free_callbacks(ringbuffer_t *rb);
// Runs the latest callbacks, newest first, each with the buffer's lock
// released; held is locked on entry and on return.
void run_latest_callbacks(ringbuffer_t *rb, MutexLock &held);
// Runs the push callbacks, newest first; the buffer's lock is held.
void run_push_callbacks(ringbuffer_t *rb);

} // namespace corekit::ring_detail
