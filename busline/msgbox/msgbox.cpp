// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The process-wide endpoint and the mid classes applications may use.
#include "busline/busline.h"
#include "busline/endpoint/endpoint_internal.h"

// Puts a mid filter and a null check in front of the dms_ endpoint calls. Work on an endpoint ends
// in a function that takes the handler explicitly; the short forms pass it the process-wide
// handler, and the two sends that take an id pass the result of a lookup. Until msg_box_init has
// succeeded that shared handler is null, so the short forms return DMS_ERR_FAILED.
dms_handler *g_msg_box_handler = nullptr;

namespace {

constexpr int kRecvBurst = 20;

bool mid_allowed(uint32_t mid)
{
    return !busline::mid_is_reserved(mid) && !busline::mid_is_box_refused(mid);
}

} // namespace

extern "C" int msg_box_init(uint32_t id)
{
    // A repeated call keeps the first endpoint and ignores the new id: after id 5, a call with 7
    // returns 0 and the endpoint is still 5's. After a failed creation the pointer is still null,
    // so a later call tries again.
    if (g_msg_box_handler)
        return 0;
    g_msg_box_handler = dms_create_handler(id);
    return g_msg_box_handler ? 0 : DMS_ERR_FAILED;
}

extern "C" dms_handler *msg_box_init_core(uint32_t id)
{
    // The new handler is not stored in g_msg_box_handler, so the caller must keep the pointer and
    // use the functions that take a handler or an id.
    return dms_create_handler(id);
}

extern "C" int msg_attach_handler_core(dms_handler *handler, uint32_t mid, dms_event_cb cb)
{
    if (!handler || !mid_allowed(mid))
        return DMS_ERR_FAILED;
    return dms_attach_event(handler, mid, cb);
}

extern "C" int msg_attach_handler(uint32_t mid, dms_event_cb cb)
{
    return msg_attach_handler_core(g_msg_box_handler, mid, cb);
}

extern "C" int msg_detach_handler_core(dms_handler *handler, uint32_t mid, dms_event_cb cb)
{
    if (!handler || !mid_allowed(mid))
        return DMS_ERR_FAILED;
    return dms_detach_event(handler, mid, cb);
}

extern "C" int msg_detach_handler(uint32_t mid, dms_event_cb cb)
{
    return msg_detach_handler_core(g_msg_box_handler, mid, cb);
}

extern "C" int msg_get_fd_core(dms_handler *handler)
{
    if (!handler)
        return DMS_ERR_FAILED;
    return dms_get_sockfd(handler);
}

extern "C" int msg_get_fd(void)
{
    return msg_get_fd_core(g_msg_box_handler);
}

extern "C" int msg_recv_handler_core(dms_handler *handler, int fd)
{
    if (!handler)
        return DMS_ERR_FAILED;
    if (fd != handler->fd) {
        DMS_PRINT("msg_recv_handler: invalid fd.\n");
        return DMS_ERR_FAILED;
    }
    // A bounded burst, so one busy bus cannot starve the rest of the loop.
    int rc = 0;
    // Ends at the first nonzero result, which becomes the return value. A return of 0 means all 20
    // receives gave 0, so more messages may still be waiting.
    for (int i = 0; i < kRecvBurst; i++) {
        rc = dms_receive(handler);
        if (rc != 0)
            break;
    }
    return rc;
}

extern "C" int msg_recv_handler(int fd)
{
    return msg_recv_handler_core(g_msg_box_handler, fd);
}

extern "C" int msg_send_by_handler_core(dms_handler *handler, uint32_t mid, const void *data, uint32_t mlen)
{
    if (!handler || !mid_allowed(mid))
        return DMS_ERR_FAILED;
    // Unlike the addressed send, this path does not test for local mids before handing over.
    return dms_send(handler, mid, data, mlen);
}

extern "C" int msg_send(uint32_t mid, const void *data, uint32_t mlen)
{
    return msg_send_by_handler_core(g_msg_box_handler, mid, data, mlen);
}

extern "C" int msg_sendto_by_handler_core(dms_handler *handler, uint32_t mid, const void *data, uint32_t mlen,
                                          uint32_t to)
{
    // For an endpoint with uid 7, a local mid addressed to 7 goes on to dms_sendto, while one
    // addressed to 8 is refused.
    if (!handler || !mid_allowed(mid))
        return DMS_ERR_FAILED;
    // Local mids never leave the process.
    if (busline::mid_is_local(mid) && to != static_cast<uint32_t>(dms_get_uid(handler)))
        return DMS_ERR_FAILED;
    return dms_sendto(handler, dms_get_sockfd(handler), mid, data, mlen, to);
}

extern "C" int msg_sendto(uint32_t mid, const void *data, uint32_t mlen, uint32_t to)
{
    return msg_sendto_by_handler_core(g_msg_box_handler, mid, data, mlen, to);
}

extern "C" int msg_send_core(uint32_t id, uint32_t mid, const void *data, uint32_t mlen)
{
    return msg_send_by_handler_core(dms_find_handler(id), mid, data, mlen);
}

extern "C" int msg_sendto_core(uint32_t id, uint32_t mid, const void *data, uint32_t mlen, uint32_t to)
{
    return msg_sendto_by_handler_core(dms_find_handler(id), mid, data, mlen, to);
}
