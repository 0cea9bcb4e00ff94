/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* Copies in the order they were sent. A sender hands a copy to the
 * monitors before the datagram goes out and its outcome after, so a
 * request's copy is queued before its answer can be. On the host router
 * the copies of different senders come through different sockets: each
 * waits a little (kSettleUs) for earlier ones still in another socket,
 * and the queue keeps them by the time their senders took. A copy is
 * shown once its outcome came, or without one after kOutcomeWaitUs (its
 * sender died in between, or the outcome was dropped). */
#include <stdlib.h>
#include <string.h>

#include <corekit/clock/clock.h>

#include "monitor.h"

enum { kSettleUs = 10000, kOutcomeWaitUs = 500000 };

static queue_slot *slot(monitor_queue *q, int i)
{
    return &q->slots[(q->head + i) % MONITOR_QUEUE_MAX];
}

static void pop_front(monitor_queue *q, void (*emit)(void *ctx, tap_record *rec, int known), void *ctx)
{
    const queue_slot front = *slot(q, 0);

    q->head = (q->head + 1) % MONITOR_QUEUE_MAX;
    q->count--;
    emit(ctx, front.rec, front.have_outcome);
    free(front.rec->dgram);
    free(front.rec);
}

static void settle(monitor_queue *q, const tap_record *outcome)
{
    int i;

    for (i = q->count - 1; i >= 0; i--) {
        queue_slot *s = slot(q, i);
        if (!s->have_outcome && s->rec->pid == outcome->pid && s->rec->hdr.seq == outcome->hdr.seq) {
            s->rec->hdr.result = outcome->hdr.result;
            s->have_outcome = 1;
            return;
        }
    }
    /* Its copy was dropped (and counted) or already shown as unknown. */
}

void queue_take(monitor_queue *q, tap_record *rec, void (*emit)(void *ctx, tap_record *rec, int known), void *ctx)
{
    int at;

    if (rec->dgram == NULL) {
        settle(q, rec);
        free(rec);
        return;
    }
    if (q->count == MONITOR_QUEUE_MAX)
        pop_front(q, emit, ctx);
    /* Mostly the newest: move later ones up from the back. */
    for (at = q->count; at > 0 && slot(q, at - 1)->rec->hdr.time_ns > rec->hdr.time_ns; at--)
        *slot(q, at) = *slot(q, at - 1);
    slot(q, at)->rec = rec;
    slot(q, at)->arrived_us = ostk_get_us();
    slot(q, at)->have_outcome = 0;
    q->count++;
}

void queue_release(monitor_queue *q, int flush, void (*emit)(void *ctx, tap_record *rec, int known), void *ctx)
{
    const uint64_t now = ostk_get_us();

    while (q->count > 0) {
        const queue_slot *front = slot(q, 0);
        const uint64_t waited = now - front->arrived_us;
        if (!flush && !(front->have_outcome && waited >= kSettleUs) && waited < kOutcomeWaitUs)
            return;
        pop_front(q, emit, ctx);
    }
}
