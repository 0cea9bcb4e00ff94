/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* Who sent a log record: its endpoint id, process, user and process name.
 * The one place the collector learns them, so that every output and the
 * store agree. What it reads: the endpoint id in the record's header, and
 * the process holding the port the record came from, in /proc (the
 * processes this one may read). */
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <corekit/clock/clock.h>

#include "log_entry.h"

/* The senders of the last records: a lookup in /proc per record would let
 * a flood of records cost a scan of every process each. A sender that was
 * not found is not looked for again within a second. */
#define MISS_KEPT_US 1000000u
static struct {
    uint32_t port;
    uint64_t looked_at; /* us: when a lookup found nothing */
    log_sender sender;
} g_cache[8];
static unsigned g_next;

static long uid_of(long pid)
{
    char path[40];
    struct stat st;

    (void)snprintf(path, sizeof path, "/proc/%ld", pid);
    return stat(path, &st) == 0 ? (long)st.st_uid : -1;
}

void record_sender(uint32_t port, uint32_t id, log_sender *out)
{
    const unsigned slots = sizeof g_cache / sizeof g_cache[0];
    unsigned i;

    const uint64_t now = ostk_get_us();

    for (i = 0; i < slots; i++) {
        const int known = g_cache[i].sender.pid != 0 || now - g_cache[i].looked_at < MISS_KEPT_US;
        if (g_cache[i].port == port && g_cache[i].sender.id == id && known) {
            *out = g_cache[i].sender;
            return;
        }
    }
    memset(out, 0, sizeof *out);
    out->id = id;
    out->port = port;
    out->uid = -1;
    out->pid = port_owner(port, out->comm, sizeof out->comm);
    if (out->pid > 0)
        out->uid = uid_of(out->pid);
    else
        out->comm[0] = '\0';
    i = g_next++ % slots;
    g_cache[i].port = port;
    g_cache[i].looked_at = now;
    g_cache[i].sender = *out;
}
