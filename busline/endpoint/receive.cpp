// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Receiving one message and running the callbacks attached to its mid.
#include <string.h>

#include "busline/endpoint/endpoint_internal.h"
#include "busline/transport/transport_internal.h"

namespace {

// Runs every callback of the message's mid with no lock held. The raised ref
// keeps the entry linked (detach waits for it), so the walk always moves on
// from a live entry.
void dispatch(dms_handler *handler, uint32_t mid, uint32_t msg_len, uint32_t from)
{
    uint8_t *payload = handler->recv_buf + DMS_MSG_HDR_LEN;
    busline::TableLock lock(handler->mutex);
    // A plain walk, not CK_LIST_ITEMS: the link after an entry is read only
    // once the lock is taken again.
    list_head *head = &handler->hash->buckets[mid % handler->hash->size];
    for (list_head *pos = head->next; pos != head; pos = pos->next) {
        dms_event *entry = list_entry(pos, dms_event, node);
        if (entry->mid != mid)
            continue; // a neighbor in the bucket: the lock stays
        entry->ref++;
        const dms_event_cb cb = entry->handler;
        lock.unlock();
        cb(handler, payload, msg_len, from);
        lock.lock();
        entry->ref--;
    }
}

} // namespace

extern "C" int dms_receive(dms_handler *handler)
{
    if (!handler) {
        DMS_PRINT("params sanity check failed.\n");
        return DMS_ERR_PARAM;
    }
    uint32_t len = 0;
    uint32_t from = 0;
    // A table whose receive does not go through the library's framing
    // vouches for nothing.
    busline::forget_received_sender();
    handler->sender = dms_sender{};
    // Only receives write to recv_buf, which starts zeroed with the handler.
    const busline::TidyReceive tidy(handler->recv_buf);
    if (g_network_module.receive(handler->fd, handler->recv_buf, DMS_MSG_MAX_SIZE, &len, &from) != 0)
        return DMS_ERR_RECEIVE;
    handler->sender = busline::last_received_sender();
    if (len > DMS_MSG_MAX_SIZE) {
        DMS_PRINT("receive message len beyond maxlen.\n");
        return DMS_ERR_TOO_LONG;
    }
    dms_msg_hdr *hdr = reinterpret_cast<dms_msg_hdr *>(handler->recv_buf);
    int rc = dms_msg_sanity_check(hdr, len);
    if (rc < 0) {
        DMS_PRINT("msg sanity check fail.\n");
        return rc;
    }
    dispatch(handler, hdr->mid, hdr->msg_len, from);
    return 0;
}
