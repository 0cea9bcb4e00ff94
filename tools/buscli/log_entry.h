/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* One collected log record, ready for every way logd shows or hands it on. */
#ifndef BUSCLI_LOG_ENTRY_H
#define BUSCLI_LOG_ENTRY_H

#include <poll.h>

#include "buscli.h"

/* Room for a field of the record with every byte escaped. */
#define ESCAPED(field) (sizeof(field) * 4 + 1)

/* The sender of a record, as far as the collector can tell. */
typedef struct log_sender {
    uint32_t id;   /* the endpoint id the record's header states */
    uint32_t port; /* the port the record came from (the sender's log socket) */
    long pid;      /* the sending process as the kernel vouches for it, 0 when unknown */
    long uid;      /* its user as the kernel vouches for it, -1 when unknown */
    int holds_id;  /* 1: that process holds the port of id: id is its endpoint */
    char comm[48]; /* its name, "" when unknown or gone before it was read */
} log_sender;

typedef struct log_entry {
    msg_log_rec rec; /* as it came */
    log_sender sender;
    uint32_t level;
    uint32_t line;
    uint64_t received_ms;                             /* the time of receipt, ms since 1970 UTC */
    char app[48];                                     /* the sender's name (no spaces), or "-" */
    char procid[24];                                  /* its pid as text, or "-" */
    char func[ESCAPED(((msg_log_rec *)0)->func)];     /* escaped */
    char sd_func[ESCAPED(((msg_log_rec *)0)->func)];  /* escaped for a structured-data value */
    char text[ESCAPED(((msg_log_rec *)0)->text)];     /* escaped */
    char msg_text[ESCAPED(((msg_log_rec *)0)->text)]; /* escaped, the backslash as it is: a syslog MSG */
    char stamp[32];                                   /* the record's own time, local, seconds */
    char received[32];                                /* the collector's time of receipt, local, milliseconds */
    char received_zone[40];                           /* the same with its zone: "... +0100" */
    char received_at[40];                             /* the same in RFC 3339: "...T...+01:00" */
    char rfc_stamp[40];                               /* the time of receipt, RFC 3339 in UTC */
    char bsd_stamp[20];                               /* the time of receipt as "Mmm dd hh:mm:ss" */
} log_entry;

/* log_format.c: the entry of a record from sender, received then. */
void log_entry_fill(log_entry *e, const msg_log_rec *rec, const log_sender *sender, uint64_t received_ms);
/* The line (no line end): plain "TIME level N func():line text" (the
 * record's own time); long "RECEIVED.ms SENDER LEVEL func():line text";
 * zoned the same with the zone after the time. */
enum { LOG_LINE_PLAIN, LOG_LINE_LONG, LOG_LINE_ZONED };
void log_entry_line(const log_entry *e, int style, char *out, size_t size);
/* One JSON object and a line end. */
void log_entry_json(FILE *out, const log_entry *e);

/* sender.c: the sender of the record being dispatched, from what the
 * library heard (bus_current_sender; vouched: it returned 0). */
void record_sender(const bus_sender *heard, int vouched, log_sender *out);

/* escape.c: as escape_text, with a backslash before each byte of special
 * (escape_text: "\\"). */
size_t escape_with(char *out, size_t size, const char *text, size_t len, const char *special);

/* syslog_out.c: --syslog PATH and --forward HOST:PORT[/udp|/tcp]; -1 a
 * failure, -2 a bad argument (both told on stderr). */
int syslog_open_local(const char *path);
int syslog_open_remote(const char *target);
void syslog_hand_on(const log_entry *e, uint64_t now);
/* The collector's loop: the sinks' descriptors into p (at most 2), the
 * longest wait into *timeout_ms; after the poll, their revents. */
int syslog_poll_fds(struct pollfd *p, uint64_t now, int *timeout_ms);
void syslog_service(const struct pollfd *p, uint64_t now);
/* Records handed on and not yet delivered. */
unsigned long syslog_pending(void);
/* -1 when a sink lost records (told on stderr). */
int syslog_close(uint64_t now);

/* append.c: --append FILE. Opening refuses a symbolic link in a sticky
 * world-writable directory unless it belongs to this user or to the
 * directory's owner (as the kernel's protected_symlinks). A failed write
 * is told at once, once per outage. */
int append_open(const char *path);
void append_write(const char *line, size_t len);
/* After SIGHUP: the file under the name from now on (the old one stays
 * when the new cannot be opened). */
void append_reopen(void);
/* -1, told on stderr, when a line was lost. */
int append_close(void);

#endif
