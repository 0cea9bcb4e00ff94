// Neighbor discovery on the reserved mids: advertisement (1), deletion
// notice (2) and probe (3), and the neighbor list they maintain.
#include <stdlib.h>
#include <string.h>

#include "busline/endpoint/endpoint_internal.h"
#include "busline/msg/msg_internal.h"

namespace {

// Copies the mids of the callback table (all, or only the routed ones) into
// a new array of *kept entries; null when the table is empty or memory ran
// out (*no_memory tells which).
uint32_t *snapshot_mids(dms_handler *handler, int routed_only, uint32_t *kept, bool *no_memory)
{
    busline::TableLock lock(handler->mutex);
    *kept = 0;
    *no_memory = false;
    if (handler->hash->count == 0)
        return nullptr;
    uint32_t *mids = static_cast<uint32_t *>(calloc(handler->hash->count, sizeof *mids));
    if (!mids) {
        *no_memory = true;
        return nullptr;
    }
    *kept = hash_collect_mids(handler->hash, mids, routed_only);
    return mids;
}

void free_neighbor(dms_neighbor *neighbor)
{
    free(neighbor->mids);
    free(neighbor);
}

} // namespace

extern "C" int dms_send_reserved(dms_handler *handler, uint32_t mid, const void *data, uint32_t mlen)
{
    if (mid > DMS_MID_RESERVED_MAX) {
        DMS_PRINT("can't use reserved interface to send unicast mid[%d].\n", (int)mid);
        return -2;
    }
    const uint32_t group_mask = mid == 0 ? 0 : 1u << (mid - 1);
    busline::TableLock lock(handler->mutex);
    memset(handler->send_buf, 0, sizeof handler->send_buf);
    int rc = dms_pack_and_send(handler, handler->fd, handler->send_buf, mid, data, mlen, 0, group_mask);
    lock.unlock();
    if (rc != 0) {
        DMS_PRINT("msg mid(%d) mlen(%d) send failed\n", (int)mid, (int)mlen);
        return rc;
    }
    return 0;
}

extern "C" int dms_advertise(dms_handler *handler)
{
    if (!handler) {
        DMS_PRINT("params sanity check failed.\n");
        return -2;
    }
    uint32_t kept = 0;
    bool no_memory = false;
    uint32_t *mids = snapshot_mids(handler, 0, &kept, &no_memory);
    if (no_memory) {
        DMS_PRINT("dms_advertise():Send failed, no memory.\n");
        return -4;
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
        return -2;
    }
    const uint32_t n = mlen / 4;  // trailing bytes of a partial word are ignored
    const uint8_t *words = static_cast<const uint8_t *>(data);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t mid;
        memcpy(&mid, words + i * sizeof mid, sizeof mid);  // the payload need not be word aligned
        if (mid == 0) {
            DMS_PRINT("dms_advertise_cb():Add neighbor failed, invalid format.\n");
            return -8;
        }
    }
    uint32_t *mids = static_cast<uint32_t *>(malloc(n * sizeof *mids));
    if (!mids)
        return -4;
    memcpy(mids, data, n * sizeof *mids);

    busline::TableLock lock(handler->mutex);
    dms_neighbor *known = dms_neighbor_find_by_id(handler, from);
    if (known) {
        free(known->mids);
        known->mids = mids;
        known->mid_num = n;
        return 0;
    }
    lock.unlock();

    dms_neighbor *neighbor = static_cast<dms_neighbor *>(malloc(sizeof *neighbor));
    if (!neighbor) {
        free(mids);
        return -4;
    }
    neighbor->id = from;
    neighbor->mids = mids;
    neighbor->mid_num = n;
    lock.lock();
    // Keep one record per sender even if another thread added it meanwhile.
    known = dms_neighbor_find_by_id(handler, from);
    if (known) {
        free(known->mids);
        known->mids = mids;
        known->mid_num = n;
        lock.unlock();
        free(neighbor);
        return 0;
    }
    list_add(&neighbor->node, &handler->neighbors);
    handler->neighbor_num++;
    return 0;
}

extern "C" int dms_probe_cb(dms_handler *handler, void *data, uint32_t mlen, uint32_t from)
{
    (void)data;
    (void)mlen;
    if (!handler) {
        DMS_PRINT("params sanity check failed.");
        return -2;
    }
    uint32_t kept = 0;
    bool no_memory = false;
    uint32_t *mids = snapshot_mids(handler, 1, &kept, &no_memory);
    if (no_memory) {
        DMS_PRINT("dms_probe_cb():Send failed, no memory.\n");
        return -4;
    }
    // Without routed mids there is nothing to tell the prober.
    if (kept == 0) {
        free(mids);
        return 0;
    }
    const uint32_t answer_len = kept * 4;
    busline::TableLock lock(handler->mutex);
    memset(handler->send_buf, 0, sizeof handler->send_buf);
    int rc = dms_pack_and_send(handler, handler->fd, handler->send_buf, DMS_MID_ADVERTISE, mids, answer_len, from, 0);
    lock.unlock();
    free(mids);
    if (rc != 0) {
        DMS_PRINT("msg mid(%d) mlen(%d) send failed\n", (int)DMS_MID_ADVERTISE, (int)answer_len);
        return rc;
    }
    return 0;
}

extern "C" int dms_delete_neighbor(dms_handler *handler, void *data, uint32_t mlen, uint32_t from)
{
    (void)data;
    (void)mlen;
    if (!handler) {
        DMS_PRINT("params sanity check failed\n");
        return -2;
    }
    busline::TableLock lock(handler->mutex);
    dms_neighbor *neighbor = dms_neighbor_find_by_id(handler, from);
    if (!neighbor)
        return -1;
    list_del(&neighbor->node);
    handler->neighbor_num--;
    lock.unlock();
    free_neighbor(neighbor);
    return 0;
}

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

extern "C" dms_neighbor *dms_neighbor_find_by_id(dms_handler *handler, uint32_t id)
{
    for (list_head *pos = handler->neighbors.next; pos != &handler->neighbors; pos = pos->next) {
        dms_neighbor *neighbor = list_entry(pos, dms_neighbor, node);
        if (neighbor->id == id)
            return neighbor;
    }
    return nullptr;
}

extern "C" void dms_neighbors_clear(dms_handler *handler)
{
    list_head *head = &handler->neighbors;
    while (head->next != head) {
        dms_neighbor *neighbor = list_entry(head->next, dms_neighbor, node);
        neighbor->mid_num = 0;
        list_del(&neighbor->node);
        free_neighbor(neighbor);
    }
    handler->neighbor_num = 0;
}
