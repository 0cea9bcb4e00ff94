// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Attaching and detaching callbacks.
#include <stdlib.h>

#include "busline/endpoint/endpoint_internal.h"

namespace {

// How long a detach waits before it looks again at an entry in dispatch.
constexpr uint64_t kDispatchPollUs = 10000;

// What attach and detach both refuse: a missing endpoint or callback, and a
// change of the reserved callbacks, which are fixed once the endpoint is on
// the bus. DMS_OK or the code to return; the line speaks for site.
int refuse_change(dms_handler *handler, uint32_t mid, dms_event_cb cb, busline::CallSite site)
{
    if (!handler || !cb) {
        DMS_PRINT_AT(site, "params sanity check failed.\n");
        return DMS_ERR_PARAM;
    }
    if (busline::mid_is_reserved(mid) && busline::endpoint_is_open(handler)) {
        DMS_PRINT_AT(site, "mid %d is reserved.\n", (int)mid);
        return DMS_ERR_RESERVED;
    }
    return DMS_OK;
}

// Tells the neighbors the endpoint's new mid list, once it is on the bus.
int advertise_change(dms_handler *handler)
{
    if (busline::endpoint_is_open(handler))
        dms_advertise(handler);
    return DMS_OK;
}

} // namespace

extern "C" int dms_attach_event(dms_handler *handler, uint32_t mid, dms_event_cb cb)
{
    const int refused = refuse_change(handler, mid, cb, BUSLINE_HERE);
    if (refused != DMS_OK)
        return refused;
    {
        busline::TableLock lock(handler->mutex);
        if (busline::hash_find_entry(handler->hash, mid, cb)) {
            lock.unlock();
            DMS_PRINT("callback for mid(%d) exists.\n", (int)mid);
            return DMS_ERR_EXISTS;
        }
        dms_event *entry = static_cast<dms_event *>(malloc(sizeof *entry));
        if (!entry) {
            lock.unlock();
            DMS_PRINT("msg handlers is full.\n");
            return DMS_ERR_NO_MEMORY;
        }
        entry->mid = mid;
        entry->ref = 0;
        entry->handler = cb;
        list_add(&entry->node, &handler->hash->buckets[mid % handler->hash->size]);
        handler->hash->count++;
        if (mid >= 1 && mid <= DMS_MID_RESERVED_MAX)
            handler->groups |= 1u << (mid - 1);
    }
    return advertise_change(handler);
}

extern "C" int dms_detach_event(dms_handler *handler, uint32_t mid, dms_event_cb cb)
{
    const int refused = refuse_change(handler, mid, cb, BUSLINE_HERE);
    if (refused != DMS_OK)
        return refused;
    {
        busline::TableLock lock(handler->mutex);
        dms_event *entry = busline::hash_find_entry(handler->hash, mid, cb);
        // A dispatch standing on the entry keeps it linked; wait it out. The
        // lookup is repeated after every wait because a concurrent detach of
        // the same pair may have freed the entry meanwhile.
        while (entry && entry->ref != 0) {
            lock.unlock();
            corekit::sleep_us(kDispatchPollUs);
            lock.lock();
            entry = busline::hash_find_entry(handler->hash, mid, cb);
        }
        if (entry) {
            DMS_PRINT("detach msg[%u] handler[%p]\n", entry->mid, reinterpret_cast<void *>(entry->handler));
            list_del(&entry->node);
            free(entry);
            handler->hash->count--;
        } else {
            lock.unlock();
            DMS_PRINT("handler->id[%u] msg[%u] handler[%p] not found!\n", handler->id, mid,
                      reinterpret_cast<void *>(cb));
        }
    }
    return advertise_change(handler);
}
