// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
#include "ringbuffer_model.h"

#include <stdlib.h>

#include <algorithm>

namespace ringmodel {

namespace {

// Predicts what a ring buffer should answer, using offsets and slot records but no data bytes,
// locks or threads. A reservation finds room and invalidates the slots it covers, a commit fills
// the next slot, and the getters hand out slots by adding a hold that put takes back. Held units
// steer later reservations, which ties the readers' calls to the writer's. Callbacks are not run:
// their tags are appended to the caller's list in the order they would run.
constexpr uint16_t kMaxHolds = 65535;

// Regions are half-open, so a unit at 10 does not meet a region covering 0 to 9. An empty unit has
// no bytes to share and counts as met when its offset lies in the region or on either edge: at
// offset 10 it does meet that same region.
bool overlaps(const Slot &s, uint32_t pos, uint32_t size)
{
    if (s.len == 0)
        return pos <= s.offset && s.offset <= pos + size;
    return s.offset < pos + size && pos < s.offset + s.len;
}

uint32_t seq_after(uint32_t seq)
{
    return (seq + 1) % RINGBUFFER_SEQ_MODULUS;
}

} // namespace

// Needs a size and a count of at least 1. Starting at the last slot with offset size makes the
// first reservation land at size % size = 0 and the first commit fill slot 0.
Model::Model(uint32_t size, uint16_t count) : size_(size), slots_(count), latest_(static_cast<uint16_t>(count - 1))
{
    slots_[latest_].offset = size;
}

int Model::reserve(uint32_t want, uint32_t *offset)
{
    if (want == 0)
        return RINGBUFFER_ERR_PARAM;
    if (want > size_)
        return RINGBUFFER_ERR_NO_SPACE;
    // The search starts right after the newest unit. With size 100, newest unit at 60 of length 30
    // and want 20, only 10 bytes remain at 90, so it wraps to 0; a held unit of 30 bytes there
    // moves it on to 30.
    uint32_t pos = (slots_[latest_].offset + slots_[latest_].len) % size_;
    bool wrapped = false;
    for (;;) {
        if (size_ - pos < want) {
            // One wrap is enough to try the whole area. Each blocker moves pos forward, so the
            // loop ends here if held units leave no gap.
            if (wrapped)
                return RINGBUFFER_ERR_NO_SPACE;
            pos = 0;
            wrapped = true;
        }
        const Slot *blocker = nullptr;
        for (const Slot &s : slots_) {
            if (s.valid != 0 && s.holds != 0 && s.len != 0 && overlaps(s, pos, want)) {
                blocker = &s;
                break;
            }
        }
        if (blocker == nullptr)
            break;
        pos = blocker->offset + blocker->len;
    }
    // Reached only on success, so a refused reservation leaves every slot and any earlier open
    // reservation as they were. Held empty units do not block and can lose their validity here.
    for (Slot &s : slots_) {
        if (overlaps(s, pos, want))
            s.valid = 0;
    }
    open_ = true;
    open_offset_ = pos;
    open_size_ = want;
    *offset = pos;
    return 0;
}

bool Model::commit(uint32_t offset, uint32_t len, int32_t now, std::vector<int> *calls)
{
    // A refused commit keeps the reservation open, so a correct one can still follow. A shorter
    // length, even 0, is accepted.
    if (!open_ || offset != open_offset_ || len > open_size_)
        return false;
    open_ = false;
    const uint16_t n = static_cast<uint16_t>((latest_ + 1u) % slots_.size());
    Slot &s = slots_[n];
    s.len = len;
    s.offset = offset;
    s.seq = seq_after(slots_[latest_].seq);
    s.valid = 1;
    s.time = now;
    latest_ = n;
    calls->insert(calls->end(), push_cbs_.begin(), push_cbs_.end());
    return true;
}

int Model::hand_out(uint16_t index, Unit *out)
{
    Slot &s = slots_[index];
    // A full hold count refuses the unit, and the callers then leave their cursor where it was.
    if (s.holds == kMaxHolds)
        return -1;
    s.holds++;
    *out = Unit{s.offset, s.len, s.time, index};
    return 0;
}

int Model::get_latest(Cursor *cursor, Unit *out, std::vector<int> *calls)
{
    if (!alive_)
        return RINGBUFFER_ERR_DESTROYED;
    if (slots_[latest_].valid == 0) {
        calls->insert(calls->end(), latest_cbs_.begin(), latest_cbs_.end());
        return RINGBUFFER_ERR_UNIT_LOST;
    }
    const int rc = hand_out(latest_, out);
    if (rc == 0)
        *cursor = Cursor{slots_[latest_].seq, latest_};
    return rc;
}

int Model::get_next(Cursor *cursor, Unit *out)
{
    if (!alive_)
        return RINGBUFFER_ERR_DESTROYED;
    if (cursor->index >= slots_.size())
        return RINGBUFFER_ERR_PARAM;
    // Compared before the slot is looked at, so a reader that is up to date gets "no new" even if
    // the newest unit has been covered.
    if (cursor->seq == slots_[latest_].seq)
        return RINGBUFFER_ERR_NO_NEW;
    const uint16_t i = static_cast<uint16_t>((cursor->index + 1u) % slots_.size());
    // The following slot must carry the very next number. A fresh cursor (0, 0) on 4 slots after
    // one commit looks at slot 1, whose seq is 0 and not 1, and gets "lost".
    if (slots_[i].seq != seq_after(cursor->seq) || slots_[i].valid != 1)
        return RINGBUFFER_ERR_UNIT_LOST;
    const int rc = hand_out(i, out);
    if (rc == 0)
        *cursor = Cursor{seq_after(cursor->seq), i};
    return rc;
}

int Model::get_current(const Cursor &cursor, Unit *out)
{
    if (!alive_)
        return RINGBUFFER_ERR_DESTROYED;
    if (cursor.index >= slots_.size())
        return RINGBUFFER_ERR_PARAM;
    const Slot &s = slots_[cursor.index];
    if (s.seq != cursor.seq || s.valid == 0)
        return RINGBUFFER_ERR_UNIT_LOST;
    return hand_out(cursor.index, out);
}

int Model::get_by_time(int32_t t, Unit *out)
{
    if (!alive_)
        return RINGBUFFER_ERR_DESTROYED;
    int best = -1;
    int64_t best_distance = 100000000;
    for (uint16_t i = 0; i < slots_.size(); i++) {
        const Slot &s = slots_[i];
        if (s.valid != 1 || s.time == 0)
            continue;
        // Among equal times the highest slot index wins, while among equal distances the lowest
        // does, as the test below is strict. For t = 1002, times 1001 and 1003 in slots 0 and 1
        // select slot 0.
        if (s.time == t) {
            best = i;
            best_distance = 0;
        } else if (llabs(int64_t{s.time} - t) < best_distance) {
            best = i;
            best_distance = llabs(int64_t{s.time} - t);
        }
    }
    if (best < 0)
        return RINGBUFFER_ERR_NO_NEW;
    return hand_out(static_cast<uint16_t>(best), out);
}

int Model::put(uint32_t index)
{
    if (index >= slots_.size())
        return RINGBUFFER_ERR_PARAM;
    // Putting a slot without holds succeeds and changes nothing; alive_ is not asked, so holds can
    // be returned after destroy.
    if (slots_[index].holds > 0)
        slots_[index].holds--;
    return 0;
}

int Model::register_cb(bool push, int id, int arg)
{
    std::vector<int> &list = push ? push_cbs_ : latest_cbs_;
    // Division recovers the id only while arg stays within 0 to 999: 2006 is id 2 with arg 6.
    const auto same_id = [id](int tag) { return tag / 1000 == id; };
    if (std::find_if(list.begin(), list.end(), same_id) != list.end())
        return -1;
    list.insert(list.begin(), id * 1000 + arg);
    return 0;
}

int Model::unregister_cb(bool push, int id)
{
    std::vector<int> &list = push ? push_cbs_ : latest_cbs_;
    const auto it = std::find_if(list.begin(), list.end(), [id](int tag) { return tag / 1000 == id; });
    if (it == list.end())
        return -1;
    list.erase(it);
    return 0;
}

} // namespace ringmodel
