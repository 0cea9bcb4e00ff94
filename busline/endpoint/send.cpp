// Sending: to the own callbacks, to every listening neighbor, or to one id.
#include <string.h>

#include "busline/endpoint/endpoint_internal.h"
#include "busline/msg/msg_internal.h"

extern "C" int dms_pack_and_send(const dms_handler *handler, int fd, uint8_t *buf, uint32_t mid,
                                 const void *data, uint32_t mlen, uint32_t to, uint32_t groups)
{
    int rc = dms_pack_msg(buf, handler->id, mid, data, mlen, to);
    if (rc != 0)
        return rc;
    // A null payload is packed as an empty message whatever mlen says; the
    // datagram must carry what was packed, or every receiver refuses it.
    const uint32_t packed_len = data ? mlen : 0;
    return g_network_module.send(fd, buf, DMS_MSG_LEN(packed_len), to, groups, handler->id);
}

extern "C" int dms_sendto(dms_handler *handler, int fd, uint32_t mid, const void *data, uint32_t mlen, uint32_t to)
{
    if (mlen > DMS_MSG_MAX_DATA) {
        DMS_PRINT("mlen %d is longer than %d", (int)mlen, (int)DMS_MSG_MAX_DATA);
        return -7;
    }
    busline::TableLock lock(handler->mutex);
    memset(handler->send_buf, 0, sizeof handler->send_buf);
    int rc = dms_pack_and_send(handler, fd, handler->send_buf, mid, data, mlen, to, 0);
    lock.unlock();
    if (rc != 0) {
        DMS_PRINT("msg mid(%d) mlen(%d) send failed\n", (int)mid, (int)mlen);
        return rc;
    }
    return 0;
}

extern "C" int dms_send(dms_handler *handler, uint32_t mid, const void *data, uint32_t mlen)
{
    if (mlen > DMS_MSG_MAX_DATA) {
        DMS_PRINT("mlen %d is longer than %d", (int)mlen, (int)DMS_MSG_MAX_DATA);
        return -7;
    }

    // Own callbacks get their copy through the router like everyone else,
    // so they run on the receiving thread.
    busline::TableLock lock(handler->mutex);
    bool listens_itself = hash_has_mid(handler->hash, mid) != 0;
    lock.unlock();
    if (listens_itself && dms_sendto(handler, handler->ls_fd, mid, data, mlen, handler->id) != 0) {
        DMS_PRINT("send local failed.\n");
        return -1;
    }
    if (mid > DMS_MID_ROUTED_MAX)
        return 0;

    lock.lock();
    memset(handler->send_buf, 0, sizeof handler->send_buf);
    for (list_head *pos = handler->neighbors.next; pos != &handler->neighbors; pos = pos->next) {
        dms_neighbor *neighbor = list_entry(pos, dms_neighbor, node);
        if (!dms_neighbor_find_mid(neighbor, mid))
            continue;
        // From the second addressee on only dst_id and the CRC change.
        int rc = dms_pack_and_send(handler, handler->fd, handler->send_buf, mid, data, mlen, neighbor->id, 0);
        if (rc != 0) {
            lock.unlock();
            DMS_PRINT("msg mid(%d) mlen(%d) send failed\n", (int)mid, (int)mlen);
            return rc;
        }
    }
    return 0;
}
