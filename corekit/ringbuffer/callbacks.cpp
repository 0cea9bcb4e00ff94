// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Push and latest callback registrations.
//
// Push callbacks run with the buffer's lock held, so their list never
// changes under a walk. Latest callbacks run with the lock released: the
// list holds a reference to each entry and a walk one more while it calls
// it; an unregister clears cb and puts the list's, and the last put
// unlinks and frees the entry. An unlinked entry is thus never the place a
// walk resumes from.
#include <stdlib.h>

#include "corekit/ringbuffer/ringbuffer_internal.h"

using namespace corekit::ring_detail;

namespace {

// Expects the buffer's lock to be held. Both callers refuse a null cb, so an entry that was
// unregistered but is still running never matches, and the same cb can be registered again beside
// it.
ringbuffer_cb_entry_t *find_entry(list_head *list, ringbuffer_cb_t cb)
{
    for (list_head *pos = list->next; pos != list; pos = pos->next) {
        if (entry_of(pos)->cb == cb)
            return entry_of(pos);
    }
    return nullptr;
}

using CbList = list_head ringbuffer_t::*;

int register_cb(ringbuffer_t *rb, CbList which, ringbuffer_cb_t cb, void *arg)
{
    if (rb == nullptr || cb == nullptr)
        return -1;
    list_head *list = &(rb->*which);
    MutexLock hold(&rb->lock);
    if (find_entry(list, cb) != nullptr)
        return -1;
    auto *entry = static_cast<ringbuffer_cb_entry_t *>(calloc(1, sizeof(ringbuffer_cb_entry_t)));
    if (entry == nullptr)
        return -1;
    entry->refs.init();
    entry->cb = cb;
    entry->arg = arg;
    list_add(&entry->link, list);
    return 0;
}

// Every put runs under the buffer's lock, so the last one may unlink.
void put_entry(ringbuffer_cb_entry_t *entry)
{
    entry->refs.put([entry] {
        list_del(&entry->link);
        free(entry);
    });
}

int unregister_cb(ringbuffer_t *rb, CbList which, ringbuffer_cb_t cb)
{
    if (rb == nullptr || cb == nullptr)
        return -1;
    list_head *list = &(rb->*which);
    MutexLock hold(&rb->lock);
    ringbuffer_cb_entry_t *entry = find_entry(list, cb);
    if (entry == nullptr)
        return -1;
    entry->cb = nullptr;
    put_entry(entry);
    return 0;
}

void free_list(list_head *list)
{
    // Takes the head afresh each round, because a freed entry's link can no longer be followed.
    while (!list_empty(list)) {
        ringbuffer_cb_entry_t *entry = entry_of(list->next);
        list_del(&entry->link);
        free(entry);
    }
}

} // namespace

namespace corekit::ring_detail {

void free_callbacks(ringbuffer_t *rb)
{
    free_list(&rb->push_cbs);
    free_list(&rb->latest_cbs);
}

void run_push_callbacks(ringbuffer_t *rb)
{
    for (list_head *pos = rb->push_cbs.next; pos != &rb->push_cbs; pos = pos->next) {
        ringbuffer_cb_entry_t *entry = entry_of(pos);
        if (entry->cb != nullptr)
            entry->cb(entry->arg);
    }
}

void run_latest_callbacks(ringbuffer_t *rb, MutexLock &held)
{
    list_head *pos = rb->latest_cbs.next;
    while (pos != &rb->latest_cbs) {
        ringbuffer_cb_entry_t *entry = entry_of(pos);
        const ringbuffer_cb_t cb = entry->cb;
        if (cb == nullptr) {
            pos = pos->next;
            continue;
        }
        void *const arg = entry->arg;
        entry->refs.get();
        held.unlock();
        cb(arg);
        held.lock();
        pos = pos->next;
        put_entry(entry);
    }
}

} // namespace corekit::ring_detail

extern "C" {

int ringbuffer_register_push_cb(ringbuffer_t *rb, ringbuffer_cb_t cb, void *arg)
{
    return register_cb(rb, &ringbuffer_t::push_cbs, cb, arg);
}

int ringbuffer_unregister_push_cb(ringbuffer_t *rb, ringbuffer_cb_t cb)
{
    return unregister_cb(rb, &ringbuffer_t::push_cbs, cb);
}

int ringbuffer_register_latest_cb(ringbuffer_t *rb, ringbuffer_cb_t cb, void *arg)
{
    return register_cb(rb, &ringbuffer_t::latest_cbs, cb, arg);
}

int ringbuffer_unregister_latest_cb(ringbuffer_t *rb, ringbuffer_cb_t cb)
{
    return unregister_cb(rb, &ringbuffer_t::latest_cbs, cb);
}

} // extern "C"
