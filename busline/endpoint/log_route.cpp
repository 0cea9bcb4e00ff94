// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Log records: sent only when some neighbor listens for their mid, through
// the log socket and buffer so that they never queue behind ordinary sends,
// and never waiting for a collector that cannot take them at once.
#include <string.h>

#include "busline/endpoint/endpoint_internal.h"
#include "busline/transport/transport_internal.h"

namespace {

// An endpoint that knows no listener asks the addressee at most this often
// (an ask that got through wants time for its answer).
constexpr uint32_t kAskAgainMs = 100;

// Guards every endpoint's time of its next ask. A lock rather than an
// atomic exchange: ARMv5 has no such instruction, and its helper library
// would bring every atomic operation along.
pthread_mutex_t g_ask_lock = PTHREAD_MUTEX_INITIALIZER;

// Whether this thread asks now: one thread per interval does, the others go
// on without. 0 in *next_ask_ms: ask now.
bool take_turn_to_ask(uint32_t *next_ask_ms)
{
    const uint32_t now = busline::monotonic_ms();
    busline::TableLock lock(&g_ask_lock);
    const uint32_t due = *next_ask_ms;
    if (due != 0 && static_cast<int32_t>(now - due) < 0)
        return false;
    *next_ask_ms = now + kAskAgainMs != 0 ? now + kAskAgainMs : 1u;
    return true;
}

void ask_again_now(uint32_t *next_ask_ms)
{
    busline::TableLock lock(&g_ask_lock);
    *next_ask_ms = 0;
}

bool some_neighbor_listens(dms_handler *handler, uint32_t mid)
{
    busline::TableLock lock(handler->mutex);
    for (const dms_neighbor *neighbor : CK_LIST_ITEMS(&handler->neighbors, dms_neighbor, node)) {
        if (dms_neighbor_find_mid(neighbor, mid))
            return true;
    }
    return false;
}

int send_record(dms_handler *handler, int fd, uint32_t mid, const void *data, uint32_t mlen, uint32_t to)
{
    busline::SendsNeverWait no_wait;
    return busline::locked_pack_and_send(handler, busline::SendLane::Log, BUSLINE_HERE, fd, mid, data, mlen, to, 0);
}

// A probe by unicast to the addressee, from the main socket so that the
// answer (an advertisement) reaches the endpoint. The multicast probe of
// the endpoint's start is lost when the collector's queue is full, as it
// is when many services start at once; a unicast that cannot be queued
// says so, and is tried again later. Packed in a buffer of its own so it
// takes no lock of the endpoint, and it never waits.
void ask_addressee(dms_handler *handler, uint32_t to, uint32_t *next_ask_ms)
{
    if (!take_turn_to_ask(next_ask_ms))
        return;
    struct {
        uint8_t room[DMS_NL_HDR_LEN];
        uint8_t msg[DMS_MSG_LEN(0) + 4];
    } probe = {};
    if (dms_pack_msg(probe.msg, handler->id, DMS_MID_PROBE, nullptr, 0, to) != 0)
        return;
    busline::SendsNeverWait no_wait;
    // An ask that met a full queue cost the addressee nothing: the next
    // record asks again.
    if (g_network_module.send(handler->fd, probe.msg, DMS_MSG_LEN(0), to, 0, handler->id) != 0 &&
        (errno == EAGAIN || errno == EWOULDBLOCK))
        ask_again_now(next_ask_ms);
}

} // namespace

int busline::log_send(dms_handler *handler, int fd, uint32_t mid, const void *data, uint32_t mlen, uint32_t to,
                      uint32_t *next_ask_ms)
{
    if (!handler)
        return DMS_ERR_PARAM;
    if (mlen > DMS_MSG_MAX_DATA) {
        DMS_PRINT_AS("dms_log_sendto", "mlen %d is longer than %d", (int)mlen, (int)DMS_MSG_MAX_DATA);
        return DMS_ERR_TOO_LONG;
    }
    // Any listener opens the gate, not only the addressee.
    if (mid <= DMS_MID_ROUTED_MAX && !some_neighbor_listens(handler, mid)) {
        if (next_ask_ms != nullptr && endpoint_is_open(handler))
            ask_addressee(handler, to, next_ask_ms);
        return kLogNoListener;
    }
    return send_record(handler, fd, mid, data, mlen, to);
}

extern "C" int dms_log_sendto(dms_handler *handler, int fd, uint32_t mid, const void *data, uint32_t mlen, uint32_t to)
{
    const int rc = busline::log_send(handler, fd, mid, data, mlen, to, nullptr);
    return rc == busline::kLogNoListener ? DMS_OK : rc; // dropped silently: nobody to lose it for
}
