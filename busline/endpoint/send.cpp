// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Sending: to the own callbacks, to every listening neighbor, or to one id.
#include <string.h>

#include "busline/endpoint/endpoint_internal.h"

namespace {

struct LaneParts {
    pthread_mutex_t *lock;
    uint8_t *buf;
};

LaneParts parts_of(dms_handler *handler, busline::SendLane lane)
{
    if (lane == busline::SendLane::Log)
        return {handler->log_mutex, handler->log_buf};
    return {handler->mutex, handler->send_buf};
}

// A null payload is packed as an empty message whatever mlen says; the
// datagram must carry what was packed, or every receiver refuses it.
uint32_t packed_len(const void *data, uint32_t mlen)
{
    return data ? DMS_MSG_LEN(mlen) : DMS_MSG_LEN(0);
}

// Zero-fills what the message will occupy in buf, alignment bytes
// included: that is all the datagram carries, and a stale header there can
// never pass the packer's test for the same message. Clearing the whole
// 8 KiB buffer for every small message would cost more than the send on the
// camera.
void clear_for(uint8_t *buf, const void *data, uint32_t mlen)
{
    static_assert(DMS_MSG_MAX_SIZE % 4 == 0, "the alignment of the longest message stays in the buffer");
    memset(buf, 0, (packed_len(data, mlen) + 3u) & ~3u);
}

void report_failure(busline::CallSite site, uint32_t mid, uint32_t mlen)
{
    DMS_PRINT_AT(site, "msg mid(%d) mlen(%d) send failed\n", (int)mid, (int)mlen);
}

// Sends the message of send_buf to every neighbor that listens for its mid.
// The message is packed for the first addressee; each further one changes
// only dst_id and the CRC. Every neighbor is tried even after a failure;
// the first failure's code is the result. Caller holds mutex.
int fan_out(dms_handler *handler, uint32_t mid, const void *data, uint32_t mlen)
{
    const uint32_t len = packed_len(data, mlen);
    int first_failure = 0;
    bool packed = false;
    // Computed at the second addressee: most messages have one.
    bool shift_known = false;
    uint32_t shift = 0;
    // A failed send may drop the neighbor it went to.
    for (dms_neighbor *neighbor : CK_LIST_ITEMS(&handler->neighbors, dms_neighbor, node)) {
        if (!dms_neighbor_find_mid(neighbor, mid))
            continue;
        const uint32_t to = neighbor->id;
        if (!packed) {
            const int rc = dms_pack_msg(handler->send_buf, handler->id, mid, data, mlen, to);
            if (rc != 0)
                return rc;
            packed = true;
        } else {
            if (!shift_known) {
                shift = busline::msg_readdress_shift(static_cast<uint16_t>(len - DMS_MSG_LEN(0)));
                shift_known = true;
            }
            busline::msg_readdress(handler->send_buf, to, shift);
        }
        const int rc = g_network_module.send(handler->fd, handler->send_buf, len, to, 0, handler->id);
        if (rc == 0)
            continue;
        const int err = errno;
        if (first_failure == 0)
            first_failure = rc;
        busline::neighbor_forget_if_gone(handler, to, err); // the walk already holds the next record
    }
    return first_failure;
}

} // namespace

int busline::locked_pack_and_send(dms_handler *handler, SendLane lane, CallSite site, int fd, uint32_t mid,
                                  const void *data, uint32_t mlen, uint32_t to, uint32_t groups)
{
    const LaneParts parts = parts_of(handler, lane);
    TableLock lock(parts.lock);
    clear_for(parts.buf, data, mlen);
    int rc = dms_pack_msg(parts.buf, handler->id, mid, data, mlen, to);
    if (rc == 0) {
        rc = g_network_module.send(fd, parts.buf, packed_len(data, mlen), to, groups, handler->id);
        // Neighbors are guarded by mutex, which only the main lane holds.
        if (rc != 0 && lane == SendLane::Main && groups == 0)
            neighbor_forget_if_gone(handler, to, errno);
    }
    lock.unlock();
    if (rc != 0)
        report_failure(site, mid, mlen);
    return rc;
}

extern "C" int dms_sendto(dms_handler *handler, int fd, uint32_t mid, const void *data, uint32_t mlen, uint32_t to)
{
    if (mlen > DMS_MSG_MAX_DATA) {
        DMS_PRINT("mlen %d is longer than %d", (int)mlen, (int)DMS_MSG_MAX_DATA);
        return DMS_ERR_TOO_LONG;
    }
    return busline::locked_pack_and_send(handler, busline::SendLane::Main, BUSLINE_HERE, fd, mid, data, mlen, to, 0);
}

extern "C" int dms_send(dms_handler *handler, uint32_t mid, const void *data, uint32_t mlen)
{
    if (mlen > DMS_MSG_MAX_DATA) {
        DMS_PRINT("mlen %d is longer than %d", (int)mlen, (int)DMS_MSG_MAX_DATA);
        return DMS_ERR_TOO_LONG;
    }

    // Own callbacks get their copy through the router like everyone else,
    // so they run on the receiving thread.
    busline::TableLock lock(handler->mutex);
    if (busline::hash_has_mid(handler->hash, mid)) {
        lock.unlock();
        if (dms_sendto(handler, handler->ls_fd, mid, data, mlen, handler->id) != 0) {
            DMS_PRINT("send local failed.\n");
            return DMS_ERR_FAILED;
        }
        lock.lock();
    }
    if (mid > DMS_MID_ROUTED_MAX)
        return 0;

    // Held on from the look-up when no copy went to the own callbacks.
    clear_for(handler->send_buf, data, mlen);
    const int rc = fan_out(handler, mid, data, mlen);
    lock.unlock();
    if (rc != 0) {
        report_failure(BUSLINE_HERE, mid, mlen);
        return rc;
    }
    return 0;
}
