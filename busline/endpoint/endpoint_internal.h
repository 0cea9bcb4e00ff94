// Endpoint internals shared by the endpoint, discovery, log routing and the
// message box: the callback table, the process registry, the discovery
// messages and the lock guard every one of them uses.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "busline/busline.h"
#include "corekit/common/common_internal.h"
#include "busline/msg/msg_internal.h"  // DMS_PRINT, dms_pack_msg

namespace busline {

// Holds one endpoint lock through the transport table, so tests and
// platforms that swap the mutex operations are obeyed.
struct TableMutexOps {
    static void lock(pthread_mutex_t *m) { g_network_module.mutex_lock(m); }
    static void unlock(pthread_mutex_t *m) { g_network_module.mutex_unlock(m); }
};
using TableLock = corekit::ScopedLock<TableMutexOps>;

inline bool endpoint_is_open(const dms_handler *handler) { return handler->fd >= 0; }

inline bool mid_is_reserved(uint32_t mid) { return mid <= DMS_MID_RESERVED_MAX; }
inline bool mid_is_routed(uint32_t mid) { return mid > DMS_MID_RESERVED_MAX && mid <= DMS_MID_ROUTED_MAX; }

} // namespace busline

extern "C" {

// Callback table (hash.cpp). Callers hold the endpoint mutex for lookups.
dms_hash *hash_create(void);
void hash_destroy(dms_hash *hash);
dms_event *hash_find_entry(dms_hash *hash, uint32_t mid, dms_event_cb cb);
int hash_has_mid(dms_hash *hash, uint32_t mid);
// Appends the mid of every entry, buckets in ascending order, each bucket from
// its head; keeps only routed mids when routed_only. out holds hash->count
// words. Returns the number written.
uint32_t hash_collect_mids(dms_hash *hash, uint32_t *out, int routed_only);

// Packs a message from this endpoint into buf and hands it to the transport
// on fd, addressed to port `to` (0 with a group mask for a reserved
// multicast). The caller holds the lock of buf and has zero-filled it before
// the first message it packs there (send.cpp).
int dms_pack_and_send(const dms_handler *handler, int fd, uint8_t *buf, uint32_t mid, const void *data,
                      uint32_t mlen, uint32_t to, uint32_t groups);

// Process registry (registry.cpp).
void dms_registry_add(dms_handler *handler);
void dms_registry_remove(dms_handler *handler);

// Discovery (discovery.cpp).
int dms_send_reserved(dms_handler *handler, uint32_t mid, const void *data, uint32_t mlen);
int dms_advertise(dms_handler *handler);
int dms_advertise_cb(dms_handler *handler, void *data, uint32_t mlen, uint32_t from);
int dms_probe_cb(dms_handler *handler, void *data, uint32_t mlen, uint32_t from);
int dms_delete_neighbor(dms_handler *handler, void *data, uint32_t mlen, uint32_t from);
int dms_neighbor_find_mid(const dms_neighbor *neighbor, uint32_t mid);
// Neighbor record of endpoint id, or null; caller holds mutex.
dms_neighbor *dms_neighbor_find_by_id(dms_handler *handler, uint32_t id);
void dms_neighbors_clear(dms_handler *handler);

} // extern "C"
