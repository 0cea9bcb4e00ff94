// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The callback table: 127 buckets of dms_event lists keyed by mid mod 127.
#include <stdlib.h>

#include "busline/endpoint/endpoint_internal.h"

namespace {

// The entries of the bucket that mid falls in.
auto events_of(dms_hash *hash, uint32_t mid)
{
    // Different mids can share a bucket: 5 and 132 both land in bucket 5 (132 mod 127). Callers
    // therefore still compare entry->mid.
    return CK_LIST_ITEMS(&hash->buckets[mid % hash->size], dms_event, node);
}

} // namespace

extern "C" dms_hash *hash_create(void)
{
    dms_hash *hash = static_cast<dms_hash *>(malloc(sizeof *hash));
    if (!hash) {
        DMS_PRINT("creat hash failed, not enough memory!\n");
        return nullptr;
    }
    hash->buckets = static_cast<list_head *>(malloc(sizeof(list_head) * DMS_HASH_SIZE));
    if (!hash->buckets) {
        free(hash);
        DMS_PRINT("creat hash failed, not enough memory!\n");
        return nullptr;
    }
    // hash_collect_mids stops at this count, so it has to keep pace with the entries linked.
    hash->count = 0;
    hash->size = DMS_HASH_SIZE;
    // malloc leaves the heads unset; an empty bucket must point to itself for a walk to end.
    for (uint32_t i = 0; i < hash->size; i++)
        INIT_LIST_HEAD(&hash->buckets[i]);
    return hash;
}

// Takes no lock and ignores ref, so no dispatch may still be inside a callback of this table.
void busline::hash_destroy(dms_hash *hash)
{
    if (!hash)
        return;
    for (uint32_t i = 0; i < hash->size; i++) {
        // The walk reads the next link before the body runs, so the entry can be freed here.
        for (dms_event *entry : CK_LIST_ITEMS(&hash->buckets[i], dms_event, node)) {
            list_del(&entry->node);
            free(entry);
        }
    }
    free(hash->buckets);
    free(hash);
}

dms_event *busline::hash_find_entry(dms_hash *hash, uint32_t mid, dms_event_cb cb)
{
    if (!hash || !cb)
        return nullptr;
    for (dms_event *entry : events_of(hash, mid)) {
        // One mid may have several callbacks; only the pair identifies an entry.
        if (entry->mid == mid && entry->handler == cb)
            return entry;
    }
    return nullptr;
}

bool busline::hash_has_mid(dms_hash *hash, uint32_t mid)
{
    if (!hash)
        return false;
    for (const dms_event *entry : events_of(hash, mid)) {
        if (entry->mid == mid)
            return true;
    }
    return false;
}

// out needs room for hash->count mids. A mid with two callbacks is written twice.
uint32_t busline::hash_collect_mids(dms_hash *hash, uint32_t *out, bool routed_only)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < hash->size; i++) {
        for (const dms_event *entry : CK_LIST_ITEMS(&hash->buckets[i], dms_event, node)) {
            // Leaves only this bucket; later ones stop at their first entry, as n no longer
            // changes.
            if (n == hash->count)
                break;
            const uint32_t mid = entry->mid;
            if (routed_only && !mid_is_routed(mid))
                continue;
            out[n++] = mid;
        }
    }
    return n;
}
