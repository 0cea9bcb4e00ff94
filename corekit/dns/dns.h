/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* corekit asynchronous DNS resolver: IPv4 (type A) look-ups sent over UDP to
 * every known server at once, answered later through callbacks run on the
 * process-wide event loop, with a small per-name address cache.
 *
 * Set-up: inet_init(), then dns_list_init(), then
 * register_get_dns_server_handle() with the application's server provider.
 * Each attempt also asks the two built-in public resolvers (see
 * dns_set_default_servers). Every request is identified by the four values
 * (name, success callback, failure callback, user value). */
#ifndef COREKIT_DNS_H
#define COREKIT_DNS_H

#include <stdint.h>

#include "corekit/list/list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Longest name kept by an entry, terminating zero included. */
#define DNS_NAME_LEN 128
/* Longest host part (the name up to its first '/', one trailing dot not
 * counted) that can be encoded: its QNAME then takes DNS's limit of 255
 * bytes. */
#define DNS_HOST_MAX 253
/* Distinct addresses cached per entry. The resolver keeps at most
 * CK_DNS_MAX_ENTRIES entries (a build setting, 1024 unless set): at the
 * bound a new request frees the idle entry used least recently, and fails
 * with DNS_ERR_NO_MEMORY when every entry has an attempt in flight. Each
 * attempt holds a socket: at most half the descriptors the process may open
 * (and select may watch) are in flight at once, and a request beyond that
 * fails at once with DNS_ERR_NO_MEMORY. */
#define DNS_CACHE_MAX 8
/* Packets of one attempt: three provider servers and two built-in ones. */
#define DNS_ATTEMPT_MAX 5
/* Size of the receive buffer; the exported parsers read no further. */
#define DNS_RECV_BUF_LEN 1512

/* Failure codes passed to the failure callback. One row per code: name,
 * value, what it means. */
#define DNS_ERROR_MAP(X) \
    X(DNS_ERR_NO_MEMORY, 1000, "the entry or the receive buffer") \
    X(DNS_ERR_NO_SERVER, 1001, "no provider, provider failed, or three zero servers") \
    X(DNS_ERR_BAD_REQUEST, 1002, "null name or success callback, malformed name") \
    X(DNS_ERR_RECEIVE, 1003, "receiving the reply failed") \
    X(DNS_ERR_NOT_ANSWER, 1004, "QR bit clear or RCODE not 0") \
    X(DNS_ERR_NO_ADDRESS, 1005, "the replies carried no IPv4 address") \
    X(DNS_ERR_TIMEOUT, 1006, "the attempt ended without any address") \
    X(DNS_ERR_SEND, 1007, "no query packet could be sent") \
    X(DNS_ERR_ADD_SOCKET, 1008, "the socket could not join the event loop") \
    X(DNS_ERR_ADD_TIMER, 1009, "the tick timer could not join the event loop")

enum dns_error {
#define DNS_ERROR_ENUM(name, value, text) name = (value),
    DNS_ERROR_MAP(DNS_ERROR_ENUM)
#undef DNS_ERROR_ENUM
};

/* The name of a failure code ("DNS_ERR_TIMEOUT"), or null for a value that
 * is none. */
static inline const char *dns_error_name(int code)
{
    switch (code) {
#define DNS_ERROR_NAME(name, value, text) \
    case value: \
        return #name;
        DNS_ERROR_MAP(DNS_ERROR_NAME)
#undef DNS_ERROR_NAME
    }
    return 0;
}

/* Addresses are IPv4 in network byte order. */
typedef void (*dns_ok_cb)(uint32_t ip, void *arg);
/* Note the order: user value first. */
typedef void (*dns_fail_cb)(void *arg, int code);
/* Fills in up to three servers (0 = none); returns 0 on success. */
typedef int (*get_dns_server_handle)(uint32_t *first, uint32_t *second, uint32_t *third);

/* One request and its cache. Guarded by the resolver's lock. Callers never
 * get hold of an entry (requests are named by their four values): every
 * field is private to the resolver. */
typedef struct dns_query_entry {
    struct list_head node;      /* private: newest first */
    int32_t fd;                 /* private: the attempt's UDP socket, -1 when idle */
    int32_t sock_id;            /* private: its event-loop registration, -1 when none */
    int32_t timer_id;           /* private: the one-second tick timer, -1 when none */
    int8_t pending;             /* private: packets of this attempt not yet answered */
    char name[DNS_NAME_LEN];    /* private */
    int32_t field_length;       /* private: question section length, dns_query_field_length */
    int32_t update_time;        /* private: uptime at the attempt's start or the last useful reply */
    int32_t countdown;          /* private: ticks left in the attempt */
    uint32_t index;             /* private: cached addresses already handed out */
    uint32_t count;             /* private: cached addresses */
    uint32_t ip[DNS_CACHE_MAX]; /* private: never 0 */
    dns_ok_cb ok_cb;            /* private */
    dns_fail_cb fail_cb;        /* private */
    void *arg;                  /* private */
    /* The packets of the current attempt, against which replies are checked. */
    uint32_t sent_server[DNS_ATTEMPT_MAX];  /* private */
    uint16_t sent_id[DNS_ATTEMPT_MAX];      /* private */
    uint8_t sent_answered[DNS_ATTEMPT_MAX]; /* private */
    uint8_t sent_count;                     /* private */
    /* Index by name, so that a cached hand-out does not walk every entry. */
    struct hlist_node hash_node; /* private */
    uint32_t name_hash;          /* private */
    uint32_t name_len;           /* private */
} dns_query_entry;

/* The entry's arrays hold what the limits above promise: pinned at compile
 * time, in C and C++ alike (the offsets on each ABI are in the tests). */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define DNS_LAYOUT_CHECK(name, cond) static_assert(cond, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define DNS_LAYOUT_CHECK(name, cond) _Static_assert(cond, #name)
#else
#define DNS_LAYOUT_CHECK(name, cond) typedef char dns_layout_check_##name[(cond) ? 1 : -1]
#endif

DNS_LAYOUT_CHECK(entry_name, sizeof(((dns_query_entry *)0)->name) == DNS_NAME_LEN);
DNS_LAYOUT_CHECK(entry_ip, sizeof(((dns_query_entry *)0)->ip) == DNS_CACHE_MAX * sizeof(uint32_t));
DNS_LAYOUT_CHECK(entry_sent_server, sizeof(((dns_query_entry *)0)->sent_server) == DNS_ATTEMPT_MAX * sizeof(uint32_t));
DNS_LAYOUT_CHECK(entry_sent_id, sizeof(((dns_query_entry *)0)->sent_id) == DNS_ATTEMPT_MAX * sizeof(uint16_t));
DNS_LAYOUT_CHECK(entry_sent_answered, sizeof(((dns_query_entry *)0)->sent_answered) == DNS_ATTEMPT_MAX);
/* pending and sent_count count the packets of one attempt in 8 bits. */
DNS_LAYOUT_CHECK(entry_attempt_count, DNS_ATTEMPT_MAX <= INT8_MAX);

#undef DNS_LAYOUT_CHECK

#pragma GCC visibility push(default)

/* Initialises the resolver once and adds its 300-second cleanup timer to the
 * process-wide loop (skipped, silently, when inet_init has not run: idle
 * entries are then freed only by dns_query_free). Returns 0. */
int dns_list_init(void);

/* Stores the server provider (null removes it). Returns 0. */
int register_get_dns_server_handle(get_dns_server_handle provider);

/* Replaces the two built-in resolvers asked on every attempt besides the
 * provider's servers. Each is a dotted IPv4 text; null or "" leaves that
 * slot empty. The defaults are set at build time (CMake cache variables
 * CK_DNS_PRIMARY_SERVER and CK_DNS_FALLBACK_SERVER). Returns 0, or -1 and
 * changes nothing when a text is not an IPv4 address. */
int dns_set_default_servers(const char *primary, const char *fallback);

/* Starts a look-up; always returns 0. The outcome arrives through at most
 * one callback, before the call returns (literals, cached addresses, set-up
 * failures) or later on the loop thread. Both callbacks run with the
 * resolver's lock held, and on the loop thread with the loop's lock too
 * (both recursive): a callback may call the dns_ and inet_ operations, but
 * must not wait for another thread that takes either lock. A name is a host, optionally
 * followed by '/' and anything; one trailing dot is allowed. Names of
 * DNS_NAME_LEN bytes or more, empty labels and labels over 63 characters
 * fail with DNS_ERR_BAD_REQUEST. */
int dns_query_start(const char *name, dns_ok_cb ok_cb, dns_fail_cb fail_cb, void *arg);
/* Stops the request's attempt and keeps its cache: 0, or -1 if there is no
 * such request. */
int dns_query_stop(const char *name, dns_ok_cb ok_cb, dns_fail_cb fail_cb, void *arg);
/* As dns_query_stop, and the request's entry is freed. */
int dns_query_free(const char *name, dns_ok_cb ok_cb, dns_fail_cb fail_cb, void *arg);

/* Sends one query for name to server from a new non-blocking UDP socket,
 * stored through fd. Returns 0, or -1. */
int dns_query_async(const char *name, uint32_t server, int *fd);
/* Sends one query for name to UDP port 53 of server from socket fd.
 * Returns 0 if the packet was sent, -1 otherwise. */
int send_dns_query_packet(const char *name, uint32_t server, int fd);
/* Length of the question section for name: host characters (one trailing
 * dot not counted) + 6; 0 for a null or empty name. */
int dns_query_field_length(const char *name);

/* The reply parsers read at most DNS_RECV_BUF_LEN bytes of reply: pass a
 * buffer of that size with the bytes past the reply zeroed.
 * question_len is the query's dns_query_field_length. */
/* First IPv4 address of the answer section, or 0. */
uint32_t dns_query_ip(const unsigned char *reply, int question_len);
/* Stores up to capacity IPv4 addresses of the answer section in ips and
 * returns how many it stored. "muti" is an inherited spelling, kept because
 * callers link against the name. */
int get_muti_ip_addr_from_response_pkt(const unsigned char *reply, int question_len, uint32_t *ips, int capacity);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* COREKIT_DNS_H */
