/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* buscli: the bus from the shell. Shared pieces of the subcommands. */
#ifndef BUSCLI_H
#define BUSCLI_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <busline/busline.h>

/* Exit statuses: 0 done, 1 the bus or a file failed, 2 bad arguments. */
enum { BUSCLI_OK = 0, BUSCLI_FAILED = 1, BUSCLI_USAGE = 2 };

typedef struct buscli_options {
    uint32_t id;             /* endpoint id; 0: a free one of the process's own */
    int wait_ms;             /* discovery wait before sending or listing */
    long count;              /* listen/logd: stop after this many messages (0: never) */
    long timeout;            /* listen/logd: seconds; call/wait: milliseconds (0: default) */
    uint64_t timeout_ms;     /* the same in milliseconds, whatever unit it was given in */
    int timeout_suffixed;    /* --timeout had a unit (500ms, 2s) */
    int strict;              /* send: nobody listening is a failure */
    uint32_t wait_mid;       /* wait: the mid to wait for */
    const char *append;      /* logd: also append each line to this file */
    uint32_t level;          /* log: the record's level */
    const char *func;        /* log: the record's function name */
    long line;               /* log: the record's line */
    uint32_t reply;          /* call: the answer's mid */
    int json;                /* one JSON object per line */
    int long_lines;          /* logd: receipt time in ms, sender, level names */
    uint32_t min_level;      /* logd: drop records below this level */
    const char *syslog_path; /* logd: also hand each record to this syslog socket */
    const char *forward;     /* logd: also forward each record to HOST:PORT[/udp|/tcp] */
    const char *pcap;        /* monitor: also write a capture here */
    uint32_t from;           /* monitor: only messages from this endpoint id */
    uint32_t to;             /* monitor: only messages to this port */
    int level_set;           /* --level was given (logs: at least that level) */
    const char *from_name;   /* logs: --from a process name rather than an id */
    const char *store;       /* logd, logs: the log store (null: the default) */
    long store_size;         /* logd: the store's size in bytes (-1: the default, 0: none) */
    int follow;              /* logs: go on printing as records come */
    int since_set;
    int64_t since_ms; /* logs: records received from then on (ms since 1970) */
    int until_set;
    int64_t until_ms; /* logs: and up to then */
    const char *grep; /* logs: records whose text matches */
    const char *tag;  /* log: the process name the records carry */
} buscli_options;

int buscli_listen(const buscli_options *opt, int argc, char **argv);
int buscli_send(const buscli_options *opt, int argc, char **argv);
int buscli_sendto(const buscli_options *opt, int argc, char **argv);
int buscli_neighbors(const buscli_options *opt, int argc, char **argv);
int buscli_logd(const buscli_options *opt, int argc, char **argv);
int buscli_log(const buscli_options *opt, int argc, char **argv);
int buscli_call(const buscli_options *opt, int argc, char **argv);
int buscli_wait(const buscli_options *opt, int argc, char **argv);
int buscli_monitor(const buscli_options *opt, int argc, char **argv);
int buscli_logs(const buscli_options *opt, int argc, char **argv);
int buscli_describe(const buscli_options *opt, int argc, char **argv);
int buscli_dissector(const buscli_options *opt, int argc, char **argv);

/* output.c: buscli's data goes to buscli_data, the original standard
 * output; descriptor 1, where the libraries print, becomes standard error
 * (quiet: /dev/null). Before that buscli_data is null. */
extern FILE *buscli_data;
int output_setup(int quiet);

/* bus.c: the process's endpoint through the message box. id 0 picks a
 * free id of the process's own (BUSCLI_OWN_ID_BASE + pid, or another one
 * above the base when that is taken). On failure says why on stderr. */
#define BUSCLI_OWN_ID_BASE 0x10000000u
int bus_open(uint32_t id);
void bus_close(void);
/* Receives and dispatches for wait_ms milliseconds. */
void bus_pump_for(int wait_ms);
/* Receives until count messages were counted in *seen (count > 0),
 * timeout_ms passed (timeout_ms > 0) or SIGINT/SIGTERM arrived; calls
 * between (unless null) before each wait, a signal's wait included. */
void bus_pump_until(const volatile long *seen, long count, uint64_t timeout_ms, void (*between)(void));
/* SIGINT or SIGTERM arrived (after bus_open), for loops of their own. */
int bus_interrupted(void);

/* endpoint_internals.c: what buscli reads from inside the endpoint. */
typedef struct bus_peer {
    uint32_t id;
    uint32_t mid_num;
    uint32_t *mids;
} bus_peer;
/* The mid of the message being dispatched (callbacks are not told it). */
uint32_t bus_current_mid(const dms_handler *handler);
/* Who sent the message being dispatched. pid, uid, gid and port are what
 * the kernel vouches for (the credentials of the datagram, which the
 * library keeps in the endpoint while its callbacks run); stated_id is the
 * endpoint id the message's header claims, which nothing vouches for. */
typedef struct bus_sender {
    uint32_t stated_id; /* the header's src_id */
    uint32_t port;      /* the socket the datagram left from */
    long pid;           /* the sending process */
    uint32_t uid;
    uint32_t gid;
} bus_sender;
/* 0 and *out filled, or -1 when the kernel vouched for nothing (out then
 * holds only stated_id and port). During a callback of handler only. */
int bus_current_sender(const dms_handler *handler, uint32_t from, bus_sender *out);
/* A copy of the facade endpoint's neighbors, sorted by id; -1 out of memory. */
int bus_peers(bus_peer **out, size_t *count);
void bus_peers_free(bus_peer *peers, size_t count);
/* Before the first endpoint: the kernel router's sockets, whatever the
 * library picked when it loaded. */
void bus_use_kernel_router(void);

/* timeout.c: --timeout's value into opt; -1 (told on stderr) when it is
 * no duration. Once the command is known, settle_timeout fills in both
 * timeout (the command's bare unit) and timeout_ms. */
int parse_timeout(const char *text, buscli_options *opt);
void settle_timeout(buscli_options *opt, const char *command);

/* args.c: numbers are decimal, or hex after 0x (a leading zero, a sign or
 * a space is refused); what names the number in the complaint. */
int parse_u32(const char *text, const char *what, uint32_t *value);
/* The same, 0 refused too: an endpoint id. */
int parse_nonzero(const char *text, const char *what, uint32_t *value);
/* A mid an application may use through the message box (33-12288 or
 * above 20480), else -1 with the reason on stderr. */
int parse_mid(const char *text, uint32_t *mid);
/* DATA: "hex:0a0b..." bytes in hex, "@PATH" a file's bytes, anything else
 * the text itself. *data is malloc'ed; at most DMS_MSG_MAX_DATA bytes.
 * Returns 0, BUSCLI_USAGE for a bad DATA or BUSCLI_FAILED when the file
 * cannot be read (told on stderr). */
int parse_data(const char *arg, uint8_t **data, uint32_t *len);

/* when.c: a point in time as journalctl takes them ("-1h", "10:00",
 * "2027-01-03T10:00:00Z", "today", "@SECONDS") into ms since 1970; -1 when
 * text is none. */
int parse_when(const char *text, uint64_t now_ms, int64_t *out);

/* payload.c: "2026-12-24 10:00:00.123" local time of now. */
void format_now(char *out, size_t size);
/* The payload as text when it is printable UTF-8 (a trailing NUL
 * allowed), else as hex. */
void print_payload(FILE *out, const uint8_t *data, uint32_t len);
/* 1 when the payload shows as text (printable UTF-8, a trailing NUL allowed). */
int is_text(const uint8_t *data, uint32_t len);
/* One received message as a line: "TIME from ID mid MID len N PAYLOAD",
 * or with json {"time","from","mid","len", "text" where it is text, "hex"}. */
void print_message(FILE *out, uint32_t from, uint32_t mid, const uint8_t *data, uint32_t len, int json);

/* json.c: len bytes of text as a JSON string; 1 when some bytes were not
 * UTF-8 (written as the characters \xHH), else 0. json_hex: the bytes as
 * a JSON string of hex digits. */
int json_string(FILE *out, const char *text, size_t len);
void json_hex(FILE *out, const uint8_t *data, size_t len);

/* levels.c: "debug", "verbose", "info", "warning", "error", "critical" for
 * 0 to 5, null for other levels; the syslog severity of each (5, notice,
 * for the others); a level by name or number. */
const char *level_name(uint32_t level);
int level_severity(uint32_t level);
int parse_level(const char *text, uint32_t *level);
void print_level_names(FILE *out);

/* port_owner.c: the pid holding bus port `port` (its name into comm), or
 * 0 when the router's tables do not tell or the process is not readable. */
long port_owner(uint32_t port, char *comm, size_t size);
/* 1 when process pid holds bus port `port`, as the router's tables and
 * the process's descriptors tell. */
int port_held_by(uint32_t port, long pid);
/* The name of process pid (/proc/PID/comm) into comm, "" when unreadable. */
void read_comm(long pid, char *comm, size_t size);

/* escape.c: the first len bytes of text into out (NUL-terminated, cut to
 * size, never inside an escape or a character) with control bytes, C1 and
 * bidirectional controls and bytes that are not UTF-8 as \xHH and the
 * backslash as \\. Returns the length written. */
size_t escape_text(char *out, size_t size, const char *text, size_t len);
/* The length of the well-formed UTF-8 character at s (shortest form, no
 * surrogates, at most U+10FFFF) with its code in *code, 0 when s does not
 * start one. */
size_t utf8_sequence(const unsigned char *s, size_t len, uint32_t *code);
/* C1 controls and the characters that reorder or break a line of text. */
int is_invisible_control(uint32_t code);

#endif
