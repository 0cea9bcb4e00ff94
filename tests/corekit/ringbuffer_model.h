/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// A reference model of one ring buffer: the plain rules, written as directly
// as they read, with every slot scanned wherever a rule speaks of the slots.
// The real ring must agree with it on every result, unit and slot.
#pragma once

#include <stdint.h>

#include <vector>

#include "corekit/ringbuffer/ringbuffer.h"

namespace ringmodel {

struct Slot {
    uint16_t valid = 0;
    uint16_t holds = 0;
    uint32_t offset = 0;
    uint32_t len = 0;
    uint32_t seq = 0;
    int32_t time = 0;
};

struct Cursor {
    uint32_t seq = 0;
    uint16_t index = 0;
};

struct Unit {
    uint32_t offset = 0;
    uint32_t len = 0;
    int32_t time = 0;
    uint16_t index = 0;
};

class Model {
public:
    Model(uint32_t size, uint16_t count);

    int reserve(uint32_t want, uint32_t *offset);
    // Returns whether the commit was taken; ids of the push callbacks run
    // are appended to calls.
    bool commit(uint32_t offset, uint32_t len, int32_t now, std::vector<int> *calls);
    int get_latest(Cursor *cursor, Unit *out, std::vector<int> *calls);
    int get_next(Cursor *cursor, Unit *out);
    int get_current(const Cursor &cursor, Unit *out);
    int get_by_time(int32_t t, Unit *out);
    int put(uint32_t index);
    void destroy() { alive_ = false; }

    // Callback lists hold tags (id * 1000 + arg), newest first; a
    // callback is known by its id.
    int register_cb(bool push, int id, int arg);
    int unregister_cb(bool push, int id);

    uint32_t size() const { return size_; }
    uint16_t latest() const { return latest_; }
    const std::vector<Slot> &slots() const { return slots_; }
    std::vector<Slot> &slots() { return slots_; }

private:
    int hand_out(uint16_t index, Unit *out);

    uint32_t size_;
    std::vector<Slot> slots_;
    uint16_t latest_;
    bool alive_ = true;
    bool open_ = false;
    uint32_t open_offset_ = 0;
    uint32_t open_size_ = 0;
    std::vector<int> push_cbs_;
    std::vector<int> latest_cbs_;
};

} // namespace ringmodel
