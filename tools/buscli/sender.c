/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* Who sent a log record: its endpoint id, process, user and process name.
 * The one place the collector learns them, so that every output and the
 * store agree. The kernel vouches for the process and user of each
 * datagram (its credentials, which the library keeps while it dispatches);
 * the endpoint id is the one the record's header states, taken as the
 * sender's when the router's tables show that port held by that very
 * process (its descriptors hold that port's socket); the name is the
 * process's, from /proc. */
#include <stdio.h>
#include <string.h>

#include <corekit/clock/clock.h>

#include "log_entry.h"

/* The senders of the last records: a look through the router's tables
 * per record would let a flood of records cost one each. A sender that
 * did not hold its id or whose name could not be read is looked at again
 * after a second. */
#define MISS_KEPT_US 1000000u
static struct {
    uint64_t looked_at; /* us: when the lookup was made */
    log_sender sender;
} g_cache[64];
static unsigned g_next;

static int complete(const log_sender *s)
{
    return s->holds_id && s->comm[0] != '\0';
}

void record_sender(const bus_sender *heard, int vouched, log_sender *out)
{
    const unsigned slots = sizeof g_cache / sizeof g_cache[0];
    const uint64_t now = ostk_get_us();
    unsigned i;

    memset(out, 0, sizeof *out);
    out->id = heard->stated_id;
    out->port = heard->port;
    out->uid = -1;
    if (!vouched || heard->pid <= 0)
        return; /* nothing vouched: only the port it came from is known */
    out->pid = heard->pid;
    out->uid = (long)heard->uid;
    for (i = 0; i < slots; i++) {
        const log_sender *c = &g_cache[i].sender;
        if (c->pid == out->pid && c->id == out->id && (complete(c) || now - g_cache[i].looked_at < MISS_KEPT_US)) {
            out->holds_id = c->holds_id;
            (void)snprintf(out->comm, sizeof out->comm, "%s", c->comm);
            return;
        }
    }
    out->holds_id = port_held_by(out->id, out->pid);
    read_comm(out->pid, out->comm, sizeof out->comm);
    i = g_next++ % slots;
    g_cache[i].looked_at = now;
    g_cache[i].sender = *out;
}
