// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The process-wide registry of buffers by key: create, destroy, attach,
// detach, and the release of a buffer once it is destroyed and no reader is
// attached.
//
// Destroyed buffers that still have readers wait on a second list, so that
// a detach or destroy can tell a buffer it knows from a pointer to memory
// already released (a repeated detach or destroy then does nothing).
#include <stdlib.h>

#include "corekit/ringbuffer/ringbuffer_internal.h"
#include "internal/list_items.h"

using namespace corekit::ring_detail;

namespace {

list_head ringbuffer_list = {&ringbuffer_list, &ringbuffer_list};
list_head draining_list = {&draining_list, &draining_list};
pthread_mutex_t ringbuffer_list_lock = PTHREAD_MUTEX_INITIALIZER;

auto buffers_on(list_head *list)
{
    return CK_LIST_ITEMS(list, ringbuffer_t, link);
}

ringbuffer_t *find_key(int32_t key)
{
    for (ringbuffer_t *rb : buffers_on(&ringbuffer_list)) {
        if (rb->key == key)
            return rb;
    }
    return nullptr;
}

bool on_list(list_head *list, const ringbuffer_t *rb)
{
    for (const ringbuffer_t *listed : buffers_on(list)) {
        if (listed == rb)
            return true;
    }
    return false;
}

// Called with ringbuffer_list_lock held, once nobody can reach the buffer.
void release(ringbuffer_t *rb)
{
    list_del(&rb->link);
    free_callbacks(rb);
    pthread_mutex_destroy(&rb->lock);
    free(rb->data);
    free(rb);
}

} // namespace

extern "C" {

ringbuffer_t *ringbuffer_create(int32_t key, int32_t size, int32_t count)
{
    if (size <= 0 || count <= 0 || count > RINGBUFFER_MAX_SLOTS)
        return nullptr;
    MutexLock hold(&ringbuffer_list_lock);
    if (find_key(key) != nullptr)
        return nullptr;
    const uint32_t slots = static_cast<uint32_t>(count);
    auto *rb = static_cast<ringbuffer_t *>(calloc(1, block_size(slots)));
    auto *data = static_cast<uint8_t *>(calloc(1, static_cast<size_t>(size)));
    if (rb == nullptr || data == nullptr) {
        free(rb);
        free(data);
        return nullptr;
    }
    rb->data = data;
    rb->size = static_cast<uint32_t>(size);
    pthread_mutex_init(&rb->lock, nullptr);
    INIT_LIST_HEAD(&rb->push_cbs);
    INIT_LIST_HEAD(&rb->latest_cbs);
    rb->key = key;
    rb->users = 0;
    rb->slot_count = static_cast<uint16_t>(slots);
    rb->latest = static_cast<uint16_t>(slots - 1);
    // The first reservation starts where this empty slot ends: at 0.
    rb->slots[rb->latest].offset = rb->size;
    rb->alive = 1;
    list_add(&rb->link, &ringbuffer_list);
    return rb;
}

void ringbuffer_destroy(ringbuffer_t *rb)
{
    if (rb == nullptr)
        return;
    MutexLock hold(&ringbuffer_list_lock);
    if (!on_list(&ringbuffer_list, rb))
        return;
    store_alive(rb, 0);
    list_move(&rb->link, &draining_list);
    if (rb->users == 0)
        release(rb);
}

int ringbuffer_attach(int32_t key, ringbuffer_reader_t *reader)
{
    if (reader == nullptr)
        return RINGBUFFER_ERR_PARAM;
    MutexLock hold(&ringbuffer_list_lock);
    ringbuffer_t *rb = find_key(key);
    if (rb == nullptr)
        return -1;
    reader->rb = rb;
    reader->seq = 0;
    reader->index = 0;
    rb->users++;
    return 0;
}

void ringbuffer_detach(ringbuffer_reader_t *reader)
{
    if (reader == nullptr)
        return;
    MutexLock hold(&ringbuffer_list_lock);
    ringbuffer_t *rb = reader->rb;
    const bool live = on_list(&ringbuffer_list, rb);
    if (!live && !on_list(&draining_list, rb))
        return;
    if (rb->users == 0)
        return;
    rb->users--;
    if (rb->users == 0 && !live)
        release(rb);
}

} // extern "C"
