/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// Endpoint internals shared by the endpoint, discovery, log routing and the
// message box: the callback table, the neighbor list, the process registry,
// the shared send step and the lock guard every one of them uses.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "busline/busline.h"
#include "busline/busline_internal.h"
#include "busline/msg/msg_internal.h"
#include "internal/list_items.h"
#include "internal/scoped_lock.h"
#include "internal/sleep.h"

extern "C" {

// The bus's named internal operations.
dms_hash *hash_create(void);
int dms_send_reserved(dms_handler *handler, uint32_t mid, const void *data, uint32_t mlen);
int dms_advertise(dms_handler *handler);
int dms_advertise_cb(dms_handler *handler, void *data, uint32_t mlen, uint32_t from);
int dms_probe_cb(dms_handler *handler, void *data, uint32_t mlen, uint32_t from);
int dms_delete_neighbor(dms_handler *handler, void *data, uint32_t mlen, uint32_t from);
int dms_neighbor_find_mid(const dms_neighbor *neighbor, uint32_t mid);

} // extern "C"

namespace busline {

// Holds one endpoint lock through the transport table, so tests and
// platforms that swap the mutex operations are obeyed.
struct TableMutexOps {
    static void lock(pthread_mutex_t *m) { g_network_module.mutex_lock(m); }
    static void unlock(pthread_mutex_t *m) { g_network_module.mutex_unlock(m); }
};
using TableLock = corekit::ScopedLock<TableMutexOps>;

inline bool endpoint_is_open(const dms_handler *handler)
{
    return handler->fd >= 0;
}

inline bool mid_is_reserved(uint32_t mid)
{
    return mid <= DMS_MID_RESERVED_MAX;
}
inline bool mid_is_routed(uint32_t mid)
{
    return mid > DMS_MID_RESERVED_MAX && mid <= DMS_MID_ROUTED_MAX;
}
inline bool mid_is_local(uint32_t mid)
{
    return mid > DMS_MID_ROUTED_MAX;
}
// Routed, but kept from services by the message box.
inline bool mid_is_box_refused(uint32_t mid)
{
    return mid >= MSG_MID_REFUSED_MIN && mid <= MSG_MID_REFUSED_MAX;
}

// Callback table (hash.cpp). Callers hold the endpoint mutex.
void hash_destroy(dms_hash *hash);
dms_event *hash_find_entry(dms_hash *hash, uint32_t mid, dms_event_cb cb);
bool hash_has_mid(dms_hash *hash, uint32_t mid);
// Appends the mid of every entry, buckets in ascending order, each bucket from
// its head; keeps only routed mids when routed_only. out holds hash->count
// words. Returns the number written.
uint32_t hash_collect_mids(dms_hash *hash, uint32_t *out, bool routed_only);

// The two send buffers of an endpoint, each with the lock that guards it:
// send_buf under mutex for ordinary and discovery messages, log_buf under
// log_mutex for log records.
enum class SendLane { Main, Log };

// One message out: takes the lane's lock, zero-fills its buffer, packs the
// message from this endpoint and hands it to the transport on fd, addressed
// to port `to` (0 with a group mask for a reserved multicast). A failure is
// reported as "msg mid(..) mlen(..) send failed" from site and its code
// returned. On the main lane a unicast that the transport refuses because
// the port is gone (ECONNREFUSED) also drops the neighbor of that id.
int locked_pack_and_send(dms_handler *handler, SendLane lane, CallSite site, int fd, uint32_t mid, const void *data,
                         uint32_t mlen, uint32_t to, uint32_t groups);

// Log routing (log_route.cpp): dms_log_sendto, but telling a record that no
// neighbor listens for (kLogNoListener, nothing sent) from one that was
// sent (DMS_OK) or lost (a negative code). With next_ask_ms, an endpoint
// that knows no listener asks the addressee by unicast, at most every
// 100 ms (the time of the next ask, kept by the caller, 0 at first). Never
// waits for a full queue.
constexpr int kLogNoListener = 1;
int log_send(dms_handler *handler, int fd, uint32_t mid, const void *data, uint32_t mlen, uint32_t to,
             uint32_t *next_ask_ms);

// Neighbor list (discovery.cpp). Callers hold the endpoint mutex.
dms_neighbor *neighbor_find_by_id(dms_handler *handler, uint32_t id);
// After a unicast to id failed with errno err: a port that no longer exists
// takes its record with it, as its deletion notice would have.
void neighbor_forget_if_gone(dms_handler *handler, uint32_t id, int err);
void neighbors_clear(dms_handler *handler);

// Process registry (registry.cpp).
void registry_add(dms_handler *handler);
void registry_remove(dms_handler *handler);

} // namespace busline
