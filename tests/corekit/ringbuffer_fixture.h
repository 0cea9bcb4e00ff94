/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// Small helpers for the ring-buffer tests: a writer that reserves and
// commits in one call, and a reader record that detaches itself.
#pragma once

#include <gtest/gtest.h>

#include "corekit/ringbuffer/ringbuffer.h"

namespace ringtest {

// Reserves size bytes, stamps them with fill and commits them; returns the
// offset, or -1 when the reservation was refused.
inline long commit_unit(ringbuffer_t *rb, uint32_t size, uint8_t fill = 0xA5)
{
    ringbuffer_buffer_t buf{};
    if (ringbuffer_get_empty_buffer(rb, size, &buf) != 0)
        return -1;
    for (uint32_t i = 0; i < size; i++)
        buf.data[i] = fill;
    ringbuffer_push_unit(rb, &buf);
    return static_cast<long>(buf.offset);
}

// A reserved region's offset, or the refusal.
inline long reserve_at(ringbuffer_t *rb, uint32_t size)
{
    ringbuffer_buffer_t buf{};
    const int rc = ringbuffer_get_empty_buffer(rb, size, &buf);
    return rc != 0 ? rc : static_cast<long>(buf.offset);
}

class Reader {
public:
    explicit Reader(int32_t key) { attached_ = ringbuffer_attach(key, &record) == 0; }
    ~Reader() { detach(); }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    void detach()
    {
        if (attached_)
            ringbuffer_detach(&record);
        attached_ = false;
    }
    bool attached() const { return attached_; }

    ringbuffer_reader_t record{};

private:
    bool attached_ = false;
};

} // namespace ringtest
