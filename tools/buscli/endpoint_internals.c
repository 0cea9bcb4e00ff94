/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* The one file of buscli that reaches inside the library rather than
 * calling its operations: the neighbor list (which services keep to
 * themselves), the mid of the message being dispatched (callbacks are not
 * told it) and the socket operations of the operations table. Each read
 * follows the endpoint's locking: the neighbor list under its mutex, the
 * receive buffer from the receiving thread during dispatch. */
#include <stdlib.h>
#include <string.h>

#include "buscli.h"

uint32_t bus_current_mid(const dms_handler *handler)
{
    dms_msg_hdr hdr;

    memcpy(&hdr, handler->recv_buf, sizeof hdr);
    return hdr.mid;
}

uint32_t bus_current_src(const dms_handler *handler)
{
    dms_msg_hdr hdr;

    memcpy(&hdr, handler->recv_buf, sizeof hdr);
    return hdr.src_id;
}

static int by_id(const void *a, const void *b)
{
    const uint32_t x = ((const bus_peer *)a)->id;
    const uint32_t y = ((const bus_peer *)b)->id;
    return (x > y) - (x < y);
}

static int copy_peer(bus_peer *out, const dms_neighbor *neighbor)
{
    out->id = neighbor->id;
    out->mid_num = neighbor->mid_num;
    out->mids = malloc(sizeof(uint32_t) * (neighbor->mid_num ? neighbor->mid_num : 1));
    if (out->mids == NULL)
        return -1;
    memcpy(out->mids, neighbor->mids, sizeof(uint32_t) * neighbor->mid_num);
    return 0;
}

int bus_peers(bus_peer **out, size_t *count)
{
    dms_handler *handler = g_msg_box_handler;
    struct list_head *pos;
    bus_peer *peers;
    size_t n = 0;

    /* Bounded by the library, and by the walk itself. */
    peers = calloc(DMS_NEIGHBOR_MAX, sizeof *peers);
    if (peers == NULL)
        return -1;
    g_network_module.mutex_lock(handler->mutex);
    for (pos = handler->neighbors.next; pos != &handler->neighbors && n < DMS_NEIGHBOR_MAX; pos = pos->next) {
        if (copy_peer(&peers[n], list_entry(pos, dms_neighbor, node)) != 0)
            break;
        n++;
    }
    g_network_module.mutex_unlock(handler->mutex);
    qsort(peers, n, sizeof *peers, by_id);
    *out = peers;
    *count = n;
    return 0;
}

void bus_peers_free(bus_peer *peers, size_t count)
{
    size_t i;

    for (i = 0; i < count; i++)
        free(peers[i].mids);
    free(peers);
}

void bus_use_kernel_router(void)
{
    /* The socket operations of the kernel router; the lock operations are
     * the same for both routers. */
    g_network_module.init = network_init;
    g_network_module.set_nonblocking = network_set_nonblocking;
    g_network_module.set_rcvbuf = network_set_rcvbuf;
    g_network_module.set_sndtimeo = network_set_sndtimeo;
    g_network_module.bind = network_bind;
    g_network_module.send = network_send;
    g_network_module.receive = network_receive;
    g_network_module.release = network_release;
}
