// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Neighbor discovery on the reserved mids: advertisement (1), deletion
// notice (2) and probe (3), and the neighbor list they maintain.
#include <stdlib.h>
#include <string.h>

#include "busline/endpoint/endpoint_internal.h"

namespace {

// Copies the mids of the callback table (all, or only the routed ones) into
// a new array of *kept entries; null when the table is empty or memory ran
// out (*no_memory tells which).
uint32_t *snapshot_mids(dms_handler *handler, bool routed_only, uint32_t *kept, bool *no_memory)
{
    // The lock covers both the sizing and the filling, so the table cannot grow between reading
    // count and copying the mids.
    busline::TableLock lock(handler->mutex);
    *kept = 0;
    *no_memory = false;
    // Leaving here keeps an empty table apart from a failed allocation, since calloc of zero
    // entries may itself return null.
    if (handler->hash->count == 0)
        return nullptr;
    // Sized for every entry even when routed_only drops some, so *kept can be smaller than the
    // array and can be 0 with a non-null result.
    uint32_t *mids = static_cast<uint32_t *>(calloc(handler->hash->count, sizeof *mids));
    if (!mids) {
        *no_memory = true;
        return nullptr;
    }
    *kept = busline::hash_collect_mids(handler->hash, mids, routed_only);
    return mids;
}

// Frees the record together with the mid array it owns. A record that was on the list has to be
// unlinked first.
void free_neighbor(dms_neighbor *neighbor)
{
    free(neighbor->mids);
    free(neighbor);
}

// Caller holds mutex.
void unlink_neighbor(dms_handler *handler, dms_neighbor *neighbor)
{
    list_del(&neighbor->node);
    handler->neighbor_num--;
}

} // namespace

extern "C" int dms_send_reserved(dms_handler *handler, uint32_t mid, const void *data, uint32_t mlen)
{
    if (mid > DMS_MID_RESERVED_MAX) {
        DMS_PRINT("can't use reserved interface to send unicast mid[%d].\n", (int)mid);
        return DMS_ERR_PARAM;
    }
    // Bit mid-1 selects the multicast group, the same formula dms_attach_event uses to build
    // handler->groups: mid 1 gives 0x1, mid 2 gives 0x2, mid 3 gives 0x4. Mid 0 is split off
    // because its shift count would wrap to an invalid value.
    const uint32_t group_mask = mid == 0 ? 0 : 1u << (mid - 1);
    return busline::locked_pack_and_send(handler, busline::SendLane::Main, BUSLINE_HERE, handler->fd, mid, data, mlen,
                                         0, group_mask);
}

extern "C" int dms_advertise(dms_handler *handler)
{
    if (!handler) {
        DMS_PRINT("params sanity check failed.\n");
        return DMS_ERR_PARAM;
    }
    uint32_t kept = 0;
    bool no_memory = false;
    // Works on a copy because the send takes the endpoint mutex itself, so the table lock must be
    // released by then. Reserved mids are included here, unlike in the answer to a probe.
    uint32_t *mids = snapshot_mids(handler, false, &kept, &no_memory);
    if (no_memory) {
        DMS_PRINT("dms_advertise():Send failed, no memory.\n");
        return DMS_ERR_NO_MEMORY;
    }
    if (!mids)
        return 0;
    int rc = dms_send_reserved(handler, DMS_MID_ADVERTISE, mids, kept * 4);
    free(mids);
    return rc;
}

extern "C" int dms_advertise_cb(dms_handler *handler, void *data, uint32_t mlen, uint32_t from)
{
    if (!handler || !data || mlen < 4) {
        DMS_PRINT("params sanity check failed.");
        return DMS_ERR_PARAM;
    }
    const uint32_t n = mlen / 4; // trailing bytes of a partial word are ignored
    const uint8_t *words = static_cast<const uint8_t *>(data);
    // The whole payload is checked before anything is allocated or changed, so one zero mid
    // rejects the message and leaves the sender's earlier record as it was.
    for (uint32_t i = 0; i < n; i++) {
        uint32_t mid;
        memcpy(&mid, words + i * sizeof mid, sizeof mid); // the payload need not be word aligned
        if (mid == 0) {
            DMS_PRINT("dms_advertise_cb():Add neighbor failed, invalid format.\n");
            return DMS_ERR_FORMAT;
        }
    }
    // Both blocks are allocated before the lock is taken, which keeps the locked part to a lookup
    // and a few pointer changes. The record turns out to be unneeded if the sender is already
    // known.
    uint32_t *mids = static_cast<uint32_t *>(malloc(n * sizeof *mids));
    dms_neighbor *fresh = static_cast<dms_neighbor *>(malloc(sizeof *fresh));
    if (!mids || !fresh) {
        free(mids);
        free(fresh);
        return DMS_ERR_NO_MEMORY;
    }
    memcpy(mids, data, n * sizeof *mids);
    fresh->id = from;
    fresh->mids = mids;
    fresh->mid_num = n;

    busline::TableLock lock(handler->mutex);
    dms_neighbor *known = busline::neighbor_find_by_id(handler, from);
    if (known) {
        // A repeated advertisement replaces the whole list instead of merging into it. The known
        // record takes over the new array, so only the old array and the bare fresh record are
        // freed. This comes before the limit check, so a full list still accepts updates from
        // known senders.
        uint32_t *old = known->mids;
        known->mids = mids;
        known->mid_num = n;
        lock.unlock();
        free(old);
        free(fresh);
        return 0;
    }
    // Every other process may advertise from as many ports as it likes; the
    // list keeps the records it has and refuses new ones past the limit.
    if (handler->neighbor_num >= DMS_NEIGHBOR_MAX) {
        lock.unlock();
        free_neighbor(fresh);
        DMS_PRINT("dms_advertise_cb():Add neighbor failed, neighbor list is full.\n");
        return DMS_ERR_NO_MEMORY;
    }
    // From here the list owns the record and its array.
    list_add(&fresh->node, &handler->neighbors);
    handler->neighbor_num++;
    return 0;
}

extern "C" int dms_probe_cb(dms_handler *handler, void *data, uint32_t mlen, uint32_t from)
{
    (void)data;
    (void)mlen;
    if (!handler) {
        DMS_PRINT("params sanity check failed.");
        return DMS_ERR_PARAM;
    }
    uint32_t kept = 0;
    bool no_memory = false;
    // Answers with routed mids only, so an endpoint holding nothing but its reserved callbacks
    // stays silent.
    uint32_t *mids = snapshot_mids(handler, true, &kept, &no_memory);
    if (no_memory) {
        DMS_PRINT("dms_probe_cb():Send failed, no memory.\n");
        return DMS_ERR_NO_MEMORY;
    }
    // Without routed mids there is nothing to tell the prober.
    if (kept == 0) {
        free(mids);
        return 0;
    }
    // Unicast to the prober's port with no group mask, so the other endpoints do not get this
    // answer.
    const int rc = busline::locked_pack_and_send(handler, busline::SendLane::Main, BUSLINE_HERE, handler->fd,
                                                 DMS_MID_ADVERTISE, mids, kept * 4, from, 0);
    free(mids);
    return rc;
}

extern "C" int dms_delete_neighbor(dms_handler *handler, void *data, uint32_t mlen, uint32_t from)
{
    (void)data;
    (void)mlen;
    if (!handler) {
        DMS_PRINT("params sanity check failed\n");
        return DMS_ERR_PARAM;
    }
    busline::TableLock lock(handler->mutex);
    dms_neighbor *neighbor = busline::neighbor_find_by_id(handler, from);
    if (!neighbor)
        return DMS_ERR_FAILED;
    // Once unlinked under the lock, the record can no longer be found by another thread, so it can
    // be freed after unlocking.
    unlink_neighbor(handler, neighbor);
    lock.unlock();
    free_neighbor(neighbor);
    return 0;
}

// Returns 1 on a match and 0 otherwise, bad arguments included. It takes no lock: for a record on
// the list the caller must hold the endpoint mutex, as dms_advertise_cb may swap and free the
// array.
extern "C" int dms_neighbor_find_mid(const dms_neighbor *neighbor, uint32_t mid)
{
    if (!neighbor || mid == 0) {
        DMS_PRINT("dms_neighbor_find_mid: params sanity check failed\n");
        return 0;
    }
    for (uint32_t i = 0; i < neighbor->mid_num; i++) {
        if (neighbor->mids[i] == mid)
            return 1;
    }
    return 0;
}

// The returned pointer stays valid only while the mutex is held, since a deletion notice can free
// the record afterwards.
dms_neighbor *busline::neighbor_find_by_id(dms_handler *handler, uint32_t id)
{
    for (dms_neighbor *neighbor : CK_LIST_ITEMS(&handler->neighbors, dms_neighbor, node)) {
        if (neighbor->id == id)
            return neighbor;
    }
    return nullptr;
}

void busline::neighbor_forget_if_gone(dms_handler *handler, uint32_t id, int err)
{
    if (err != ECONNREFUSED)
        return; // a full queue or a slow peer keeps its record
    dms_neighbor *neighbor = neighbor_find_by_id(handler, id);
    if (!neighbor)
        return;
    unlink_neighbor(handler, neighbor);
    free_neighbor(neighbor);
}

// Takes no lock itself, as dms_destroy_handler calls it after destroying the mutex. Nodes are
// freed inside the loop, so the iteration must not read a node after its body has run.
void busline::neighbors_clear(dms_handler *handler)
{
    for (dms_neighbor *neighbor : CK_LIST_ITEMS(&handler->neighbors, dms_neighbor, node)) {
        neighbor->mid_num = 0;
        list_del(&neighbor->node);
        free_neighbor(neighbor);
    }
    handler->neighbor_num = 0;
}
