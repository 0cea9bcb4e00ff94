/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* An output of the log collector that must never hold it up: standard
 * output, the syslog socket, the forward target. Each has a bounded queue
 * of records; what it cannot take waits there, and what does not fit is
 * dropped and counted. An outage is told once when it begins and once when
 * records go through again; the collector's loop waits on every sink's
 * descriptor beside the bus's. */
#ifndef BUSCLI_SINK_H
#define BUSCLI_SINK_H

#include <poll.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

enum sink_kind {
    SINK_FILE,   /* a regular file or /dev/null: writes do not wait */
    SINK_STREAM, /* a pipe, terminal or stream socket, written without waiting */
    SINK_TCP,    /* a TCP connection: a record is delivered once acknowledged */
    SINK_DGRAM,  /* a datagram socket: one record, one datagram */
    SINK_UDP,    /* UDP: a datagram refused (ICMP) counts as lost */
};

typedef struct sink {
    const char *what; /* for messages */
    enum sink_kind kind;
    int fd;         /* -1: not connected */
    int own_fd;     /* the descriptor given (never closed here), or -1 */
    int is_socket;  /* SINK_STREAM on a socket: sent without waiting */
    int reconnects; /* addr is set: (re)connects after a failure */
    int connecting; /* a connect is under way */
    int closed;     /* standard output went away: printing has ended */
    int fails_run;  /* lost records make the run fail */
    struct sockaddr_storage addr;
    socklen_t addr_len;
    uint64_t retry_at;     /* ms: next connection attempt */
    uint64_t connect_till; /* ms: give the attempt up */
    unsigned backoff;      /* ms */
    /* The queue: records as 4-byte length and bytes, from start to end. */
    uint8_t *buf;
    size_t cap;
    size_t start;    /* first record not yet delivered */
    size_t end;      /* where the next record goes */
    size_t wpos;     /* first record not yet written whole */
    size_t woff;     /* bytes of it written */
    size_t inflight; /* TCP: bytes written, not yet known to be acknowledged */
    unsigned long queued;
    unsigned long delivered;
    unsigned long lost;
    unsigned long lost_in_outage;
    int failing;                  /* an outage was told and has not ended */
    unsigned long recovered_mark; /* delivered when it began */
    uint64_t last_refusal;        /* ms: UDP, the last datagram refused */
} sink;

/* A sink on a descriptor of its own (standard output: a copy that may be
 * written without waiting, where the kind allows). */
int sink_init_fd(sink *s, const char *what, int fd, size_t cap);
/* A sink connecting to addr as a socket of the kind (SINK_TCP, SINK_UDP,
 * SINK_DGRAM), now and again after every failure. */
int sink_init_socket(sink *s, const char *what, enum sink_kind kind, const struct sockaddr *addr, socklen_t len,
                     size_t cap);
/* Queues one record and writes what the sink takes now. */
void sink_push(sink *s, const void *record, size_t len, uint64_t now);
/* The collector's loop: the sink's descriptor and events into *p (0 when
 * it has none to wait on), and the longest it may wait in *timeout_ms. */
int sink_poll_fd(sink *s, struct pollfd *p, uint64_t now, int *timeout_ms);
/* After the poll: revents of its descriptor (0 when it had none). */
void sink_service(sink *s, short revents, uint64_t now);
/* Records not yet delivered (queued, or written and not acknowledged). */
unsigned long sink_pending(const sink *s);
/* At the end: what is still queued is lost; tells the count when any was
 * lost. Returns -1 when records were lost and the sink fails the run. */
int sink_finish(sink *s, uint64_t now);

#endif
