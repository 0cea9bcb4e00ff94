/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* buscli monitor inside: where the copies come from (monitor_tap.c) and
 * how they are put back in the order they were sent (monitor_queue.c). */
#ifndef BUSCLI_MONITOR_H
#define BUSCLI_MONITOR_H

#include <poll.h>
#include <stdint.h>

#include <busline/busline.h>

/* One copy or outcome as the tap handed it over, with its sender as the
 * kernel vouches for it. */
typedef struct tap_record {
    dms_tap_hdr hdr;
    uint32_t pid; /* the sending process */
    uint32_t uid;
    uint8_t *dgram; /* a copy's datagram (hdr.len bytes, malloc'ed), null in an outcome */
} tap_record;

/* Senders connect one socket each on the host router: a bound on what
 * they can make a monitor hold. */
#define MONITOR_MAX_SENDERS 256

typedef struct tap_sender {
    uint32_t pid;
    uint32_t uid;
    uint32_t dropped;              /* the sender's count as its records say */
    const volatile uint32_t *page; /* the count as the sender keeps it, or null */
} tap_sender;

typedef struct monitor_tap {
    int kernel;                                 /* the kernel router's monitor group, else the host router's tap */
    int switch_fd;                              /* kernel: the monitor switch, held open while monitoring */
    struct pollfd fds[1 + MONITOR_MAX_SENDERS]; /* [0] the group socket or the listener */
    tap_sender senders[1 + MONITOR_MAX_SENDERS];
    int nfds;
    unsigned long inode; /* kernel: the group socket's, to read its drop count */
    uint64_t dropped;    /* kernel: copies lost at the socket; host: of senders gone */
    uint64_t refused;    /* host: connections refused (another user, too many) */
    uint64_t forged;     /* records whose sender or form did not check out */
} monitor_tap;

/* Opens the tap of the router in use; on failure says why on stderr. */
int tap_open(monitor_tap *t);
void tap_close(monitor_tap *t);
/* Records lost for this monitor so far. */
uint64_t tap_dropped(const monitor_tap *t);
/* After a poll: accepts senders and reads what is queued, handing each
 * record to take(ctx, record) (which owns record->dgram from then on).
 * Returns -1 on a failure of the tap itself. */
int tap_read(monitor_tap *t, void (*take)(void *ctx, tap_record *rec), void *ctx);

/* The copies waiting for their outcome, in the order they were sent: a
 * ring of MONITOR_QUEUE_MAX slots from head (at most some 8 MiB of copies). */
#define MONITOR_QUEUE_MAX 1024
typedef struct queue_slot {
    tap_record *rec;
    uint64_t arrived_us;
    int have_outcome;
} queue_slot;
typedef struct monitor_queue {
    queue_slot slots[MONITOR_QUEUE_MAX];
    int head;
    int count;
} monitor_queue;

/* Adds a copy (in time order) or settles the copy an outcome belongs to.
 * A full queue first hands its oldest to emit. */
void queue_take(monitor_queue *q, tap_record *rec, void (*emit)(void *ctx, tap_record *rec, int known), void *ctx);
/* Hands to emit, oldest first, every copy whose outcome is known or overdue
 * (all of them with flush), known 0 for those without one. */
void queue_release(monitor_queue *q, int flush, void (*emit)(void *ctx, tap_record *rec, int known), void *ctx);

#endif
