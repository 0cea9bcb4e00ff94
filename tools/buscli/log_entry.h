/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* One collected log record, ready for every way logd shows or hands it on. */
#ifndef BUSCLI_LOG_ENTRY_H
#define BUSCLI_LOG_ENTRY_H

#include "buscli.h"

/* Room for a field of the record with every byte escaped. */
#define ESCAPED(field) (sizeof(field) * 4 + 1)

typedef struct log_entry {
    uint32_t level;
    uint32_t line;
    uint32_t from;                                   /* the port the record came from (the sender's log socket) */
    long pid;                                        /* the sending process as the kernel tells, 0 when unknown */
    long uid;                                        /* its user as the kernel tells, -1 when unknown */
    uint32_t endpoint;                               /* its endpoint id, when has_endpoint */
    int has_endpoint;                                /* 1: the header's id is a port that process holds */
    char app[48];                                    /* its name (no spaces), or "-" */
    char procid[24];                                 /* its pid as text, or "-" */
    char func[ESCAPED(((msg_log_rec *)0)->func)];    /* escaped */
    char sd_func[ESCAPED(((msg_log_rec *)0)->func)]; /* escaped for a structured-data value */
    char text[ESCAPED(((msg_log_rec *)0)->text)];    /* escaped */
    char stamp[32];                                  /* the record's own time, local, seconds */
    char received[32];                               /* the collector's time of receipt, local, milliseconds */
    char rfc_stamp[40];                              /* the time of receipt, RFC 3339 in UTC */
    char bsd_stamp[20];                              /* the time of receipt as "Mmm dd hh:mm:ss" */
} log_entry;

/* syslog_out.c: --syslog PATH and --forward HOST:PORT[/udp|/tcp]; -1 a
 * failure, -2 a bad argument (both told on stderr). */
int syslog_open_local(const char *path);
int syslog_open_remote(const char *target);
void syslog_hand_on(const log_entry *e);
/* -1 when a sink lost records (told on stderr). */
int syslog_close(void);

#endif
