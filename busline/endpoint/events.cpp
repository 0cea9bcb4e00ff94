// Attaching and detaching callbacks.
#include <stdlib.h>
#include <time.h>

#include "busline/endpoint/endpoint_internal.h"

namespace {

void sleep_ms(long ms)
{
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

} // namespace

extern "C" int dms_attach_event(dms_handler *handler, uint32_t mid, dms_event_cb cb)
{
    if (!handler || !cb) {
        DMS_PRINT("params sanity check failed.\n");
        return -2;
    }
    // Reserved callbacks are fixed once the endpoint is on the bus.
    if (busline::mid_is_reserved(mid) && busline::endpoint_is_open(handler)) {
        DMS_PRINT("mid %d is reserved.\n", (int)mid);
        return -12;
    }
    {
        busline::TableLock lock(handler->mutex);
        if (busline::hash_find_entry(handler->hash, mid, cb)) {
            lock.unlock();
            DMS_PRINT("callback for mid(%d) exists.\n", (int)mid);
            return -3;
        }
        dms_event *entry = static_cast<dms_event *>(malloc(sizeof *entry));
        if (!entry) {
            lock.unlock();
            DMS_PRINT("msg handlers is full.\n");
            return -4;
        }
        entry->mid = mid;
        entry->ref = 0;
        entry->handler = cb;
        list_add(&entry->node, &handler->hash->buckets[mid % handler->hash->size]);
        handler->hash->count++;
        if (mid >= 1 && mid <= DMS_MID_RESERVED_MAX)
            handler->groups |= 1u << (mid - 1);
    }
    if (busline::endpoint_is_open(handler))
        dms_advertise(handler);
    return 0;
}

extern "C" int dms_detach_event(dms_handler *handler, uint32_t mid, dms_event_cb cb)
{
    if (!handler || !cb) {
        DMS_PRINT("params sanity check failed.\n");
        return -2;
    }
    if (busline::mid_is_reserved(mid) && busline::endpoint_is_open(handler)) {
        DMS_PRINT("mid %d is reserved.\n", (int)mid);
        return -12;
    }
    {
        busline::TableLock lock(handler->mutex);
        dms_event *entry = busline::hash_find_entry(handler->hash, mid, cb);
        // A dispatch standing on the entry keeps it linked; wait it out. The
        // lookup is repeated after every wait because a concurrent detach of
        // the same pair may have freed the entry meanwhile.
        while (entry && entry->ref != 0) {
            lock.unlock();
            sleep_ms(10);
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
    if (busline::endpoint_is_open(handler))
        dms_advertise(handler);
    return 0;
}
