// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Log records: sent only when some neighbor listens for their mid, through
// the log socket and buffer so that they never queue behind ordinary sends.
#include <string.h>

#include "busline/endpoint/endpoint_internal.h"

namespace {

bool some_neighbor_listens(dms_handler *handler, uint32_t mid)
{
    busline::TableLock lock(handler->mutex);
    for (const dms_neighbor *neighbor : CK_LIST_ITEMS(&handler->neighbors, dms_neighbor, node)) {
        if (dms_neighbor_find_mid(neighbor, mid))
            return true;
    }
    return false;
}

} // namespace

extern "C" int dms_log_sendto(dms_handler *handler, int fd, uint32_t mid, const void *data, uint32_t mlen, uint32_t to)
{
    if (!handler)
        return DMS_ERR_PARAM;
    if (mlen > DMS_MSG_MAX_DATA) {
        DMS_PRINT("mlen %d is longer than %d", (int)mlen, (int)DMS_MSG_MAX_DATA);
        return DMS_ERR_TOO_LONG;
    }
    // Any listener opens the gate, not only the addressee.
    if (mid <= DMS_MID_ROUTED_MAX && !some_neighbor_listens(handler, mid))
        return 0;

    return busline::locked_pack_and_send(handler, busline::SendLane::Log, BUSLINE_HERE, fd, mid, data, mlen, to, 0);
}
