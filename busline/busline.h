/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* busline: messages between the camera's processes, carried in netlink
 * datagrams through the bus router.
 *
 * A process opens an endpoint under an id of its choosing, attaches callbacks
 * to message identifiers (mids) and sends; endpoints tell each other which
 * mids they listen to, and a send reaches every endpoint that listens.
 *
 * Threads and locks: busline runs no thread of its own. Callbacks run on the
 * thread that calls dms_receive (or msg_recv_handler), one message at a
 * time, with no busline lock held: a callback may send, attach and detach
 * (but not detach itself, see dms_detach_event). When that thread is an
 * event loop's (msg_get_fd added with inet_add_socket), the loop's mutex is
 * held during the callback, as for every loop callback. Sends, attaches and
 * detaches may come from any thread: each endpoint's callback table,
 * neighbor list and send buffer are guarded by its `mutex`, the log buffer
 * by its `log_mutex`, both taken through g_network_module.
 *
 * Mid classes (DMS_MID_* and MSG_MID_* below):
 *   0-32        reserved: discovery (1 advertise, 2 delete, 3 probe),
 *               multicast to bus group mid; fixed once an endpoint is open
 *   33-20480    routed: sent to every neighbor that advertised the mid
 *   12289-20480 routed, but refused by the message box (msg_*) calls
 *   20481-65535 local: never leave the process; dms_send reaches only the
 *               endpoint's own callbacks
 * The header carries mids in 16 bits: a larger mid is cut to its low 16
 * bits on the wire.
 *
 * Return codes: dms_status below. The transport table (network_*) returns
 * 0, or -1 with errno set, as the system calls it wraps; the message box
 * (msg_*) returns -1 for what it refuses itself and passes the endpoint's
 * codes through otherwise. */
#ifndef BUSLINE_H
#define BUSLINE_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "corekit/list/list.h"
#include "corekit/version/version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version ---------------------------------------------------------- */

/* busline is released with corekit, under its version
 * (corekit/version/version.h): libbusline.so.<BUSLINE_VERSION_MAJOR>. */
#define BUSLINE_VERSION_MAJOR COREKIT_VERSION_MAJOR
#define BUSLINE_VERSION_MINOR COREKIT_VERSION_MINOR
#define BUSLINE_VERSION_PATCH COREKIT_VERSION_PATCH
#define BUSLINE_VERSION_STRING COREKIT_VERSION_STRING

/* ---- Return codes ----------------------------------------------------- */

/* What the dms_ and dms_msg_ calls return (as an int); the values are fixed
 * (callers compare against the numbers). One row per code: name, value,
 * what it means. */
#define DMS_STATUS_MAP(X) \
    X(DMS_OK, 0, "done") \
    X(DMS_ERR_FAILED, -1, "a transport call failed (errno says why), or nothing to act on") \
    X(DMS_ERR_PARAM, -2, "null endpoint, callback or buffer; a reserved send of a routed mid") \
    X(DMS_ERR_EXISTS, -3, "the (mid, callback) pair is already attached") \
    X(DMS_ERR_NO_MEMORY, -4, "out of memory, or the neighbor list is full") \
    X(DMS_ERR_RECEIVE, -6, "nothing queued, or the receive failed") \
    X(DMS_ERR_TOO_LONG, -7, "payload over DMS_MSG_MAX_DATA, or a length that disagrees with its header") \
    X(DMS_ERR_FORMAT, -8, "bad magic, version or advertisement") \
    X(DMS_ERR_CRC, -9, "the CRC trailer does not match") \
    X(DMS_ERR_RESERVED, -12, "reserved mid changed on an open endpoint")

typedef enum dms_status {
#define DMS_STATUS_ENUM(name, value, text) name = (value),
    DMS_STATUS_MAP(DMS_STATUS_ENUM)
#undef DMS_STATUS_ENUM
} dms_status;

/* The name of a code ("DMS_ERR_CRC"), or null for a value that is none. */
static inline const char *dms_status_name(int status)
{
    switch (status) {
#define DMS_STATUS_NAME(name, value, text) \
    case value: \
        return #name;
        DMS_STATUS_MAP(DMS_STATUS_NAME)
#undef DMS_STATUS_NAME
    }
    return 0;
}

/* ---- Bus message ------------------------------------------------------ */

#define DMS_MSG_MAGIC 0x20180921u
#define DMS_MSG_VERSION 1u
#define DMS_MSG_HDR_LEN 20u
#define DMS_MSG_CRC_LEN 4u
#define DMS_MSG_MAX_DATA 8192u
#define DMS_MSG_LEN(msg_len) ((uint32_t)(msg_len) + DMS_MSG_HDR_LEN + DMS_MSG_CRC_LEN)
#define DMS_MSG_MAX_SIZE DMS_MSG_LEN(DMS_MSG_MAX_DATA)

/* Header of a message; payload and the unaligned CRC trailer follow it
 * directly in the same buffer. All fields in host byte order. */
typedef struct dms_msg_hdr {
    uint32_t magic;    /* public: DMS_MSG_MAGIC */
    uint16_t version;  /* public: DMS_MSG_VERSION */
    uint16_t reserved; /* public: 0 */
    uint32_t src_id;   /* public: sender's endpoint id */
    uint32_t dst_id;   /* public: addressee's id, 0 for a multicast */
    uint16_t mid;      /* public */
    uint16_t msg_len;  /* public: payload bytes */
} dms_msg_hdr;

/* ---- Transport -------------------------------------------------------- */

#define NETLINK_DMS 30
/* Room in front of every message buffer for the netlink header. */
#define DMS_NL_HDR_LEN 16u

/* The operations the endpoints reach sockets and locks through; every
 * member is public: a platform or a test may replace any of them before the
 * first endpoint is created (all endpoints use the table as it is at the
 * time of each call). The defaults are the network_* functions and plain
 * pthread mutexes; the host router swaps in a table of its own. */
typedef struct network_module {
    int (*init)(void);
    int (*set_nonblocking)(int fd);
    int (*set_rcvbuf)(int fd, int bytes);
    int (*set_sndtimeo)(int fd, uint32_t ms);
    int (*bind)(int fd, uint32_t pid, uint32_t groups);
    int (*send)(int fd, void *msg, uint32_t len, uint32_t dst_pid, uint32_t dst_groups, uint32_t src_id);
    int (*receive)(int fd, void *buf, uint32_t maxlen, uint32_t *len_out, uint32_t *from_out);
    int (*release)(int fd);
    int (*mutex_init)(pthread_mutex_t **slot);
    int (*mutex_destroy)(pthread_mutex_t **slot);
    int (*mutex_lock)(pthread_mutex_t *m);
    int (*mutex_unlock)(pthread_mutex_t *m);
} network_module;

/* ---- Endpoint ----------------------------------------------------------- */

#define DMS_MID_RESERVED_MAX 32u
#define DMS_MID_ROUTED_MAX 20480u
#define DMS_MID_ADVERTISE 1u /* payload: the sender's mids, 32-bit words */
#define DMS_MID_DELETE 2u    /* the sender's endpoint goes away */
#define DMS_MID_PROBE 3u     /* asks every endpoint to advertise to the sender */
/* Buckets of the callback table. */
#define DMS_HASH_SIZE 127u
/* Most neighbor records an endpoint keeps. Any local process can advertise
 * from as many ports as it opens, so the list is bounded: an advertisement
 * from a new port past the limit is refused (the known ones are still
 * updated), which caps the list at about 2 MiB (8 KiB of mids per record at
 * most), far above the few dozen processes of a camera. */
#define DMS_NEIGHBOR_MAX 256u

struct dms_handler;

/* Called with the receiving endpoint, the payload (valid during the call
 * only), its length and the sender's port id. The result is ignored. The
 * mid is not passed: a callback attached to several mids reads it from the
 * header at the start of handler->recv_buf (valid during the call only). */
typedef int (*dms_event_cb)(struct dms_handler *handler, void *data, uint32_t len, uint32_t from);

/* An attached callback: an entry of the callback table. */
typedef struct dms_event {
    struct list_head node; /* private */
    uint32_t mid;          /* read-only */
    uint32_t ref;          /* private: dispatch passes standing on this entry */
    dms_event_cb handler;  /* read-only */
} dms_event;

/* The callback table: DMS_HASH_SIZE lists of dms_event, by mid modulo size. */
typedef struct dms_hash {
    uint32_t count;            /* read-only: entries in all buckets */
    uint32_t size;             /* read-only: DMS_HASH_SIZE */
    struct list_head *buckets; /* private */
} dms_hash;

/* What one other endpoint advertised. Read under the endpoint's mutex only:
 * a new advertisement replaces mids, a deletion frees the record. */
typedef struct dms_neighbor {
    struct list_head node; /* read-only: link in dms_handler.neighbors */
    uint32_t id;           /* read-only: the neighbor's port id */
    uint32_t *mids;        /* read-only: the mids it listens to */
    uint32_t mid_num;      /* read-only */
} dms_neighbor;

/* An endpoint. Made by dms_create_handler, freed by dms_destroy_handler;
 * callers change no field. */
typedef struct dms_handler {
    int fd;                            /* read-only: main socket (dms_get_sockfd), -1 when none */
    int ls_fd;                         /* read-only: socket for the endpoint's copies to itself */
    uint32_t id;                       /* read-only: the endpoint's id (dms_get_uid) */
    uint32_t groups;                   /* private: bus groups of the attached reserved mids */
    uint8_t recv_room[DMS_NL_HDR_LEN]; /* private */
    /* read-only during a callback: the message being dispatched, header
     * first; private otherwise */
    uint8_t recv_buf[DMS_MSG_MAX_SIZE];
    struct dms_hash *hash;              /* private: callback table, under mutex */
    struct list_head neighbors;         /* read-only under mutex: dms_neighbor records, newest first */
    uint32_t neighbor_num;              /* read-only under mutex */
    pthread_mutex_t *mutex;             /* read-only: taken through g_network_module.mutex_lock */
    uint8_t send_room[DMS_NL_HDR_LEN];  /* private */
    uint8_t send_buf[DMS_MSG_MAX_SIZE]; /* private: under mutex */
    int log_fd;                         /* read-only: socket of log records (dms_get_log_sockfd) */
    pthread_mutex_t *log_mutex;         /* private: guards log_buf */
    uint8_t log_room[DMS_NL_HDR_LEN];   /* private */
    uint8_t log_buf[DMS_MSG_MAX_SIZE];  /* private: under log_mutex */
} dms_handler;

/* ---- Message box ------------------------------------------------------ */

/* Routed mids the message box refuses to attach, detach or send. */
#define MSG_MID_REFUSED_MIN 12289u
#define MSG_MID_REFUSED_MAX 20480u
/* Mid of the log records msg_push_log sends, and the collector's id. */
#define MSG_MID_LOG 34u
#define MSG_LOG_ID 5000u

/* Payload of a pushed log record (mid 34); a wire format of 204 bytes. */
typedef struct msg_log_rec {
    uint32_t level; /* public: the caller's level */
    uint32_t line;  /* public: the caller's source line */
    int32_t time;   /* public: seconds since the epoch */
    char func[32];  /* public: zero-terminated, cut to 31 bytes */
    char text[160]; /* public: zero-terminated, cut to 158 bytes */
} msg_log_rec;

/* The host router's tap (BUSLINE_ROUTER=host), what `buscli monitor` reads:
 * a process listening on the abstract SOCK_SEQPACKET socket named
 * DMS_HOST_TAP_NAME followed by its effective uid in 8 hex digits gets a
 * copy of every datagram that the processes of the same user send on the
 * bus of its network namespace, once it was delivered: a dms_tap_hdr, then
 * the datagram (netlink header and bus message). A sender checks the
 * listener's uid, looks for a listener at most every 200 ms, and drops
 * copies the listener is too slow for. */
#define DMS_HOST_TAP_NAME "busline/t/"
typedef struct dms_tap_hdr {
    uint32_t src_port;   /* the sending socket's port */
    uint32_t dst_port;   /* the addressee's port, 0 for a multicast alone */
    uint32_t dst_groups; /* the multicast groups, 0 for a unicast */
    uint32_t len;        /* the datagram's length */
} dms_tap_hdr;

/* Wire formats and the room each buffer keeps for the netlink header in
 * front of it: pinned at compile time, in C and C++ alike. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define DMS_LAYOUT_CHECK(name, cond) static_assert(cond, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define DMS_LAYOUT_CHECK(name, cond) _Static_assert(cond, #name)
#else
#define DMS_LAYOUT_CHECK(name, cond) typedef char dms_layout_check_##name[(cond) ? 1 : -1]
#endif

DMS_LAYOUT_CHECK(hdr_size, sizeof(dms_msg_hdr) == DMS_MSG_HDR_LEN);
DMS_LAYOUT_CHECK(hdr_version, offsetof(dms_msg_hdr, version) == 4);
DMS_LAYOUT_CHECK(hdr_src_id, offsetof(dms_msg_hdr, src_id) == 8);
DMS_LAYOUT_CHECK(hdr_dst_id, offsetof(dms_msg_hdr, dst_id) == 12);
DMS_LAYOUT_CHECK(hdr_mid, offsetof(dms_msg_hdr, mid) == 16);
DMS_LAYOUT_CHECK(hdr_msg_len, offsetof(dms_msg_hdr, msg_len) == 18);
DMS_LAYOUT_CHECK(recv_room, offsetof(dms_handler, recv_buf) == offsetof(dms_handler, recv_room) + DMS_NL_HDR_LEN);
DMS_LAYOUT_CHECK(send_room, offsetof(dms_handler, send_buf) == offsetof(dms_handler, send_room) + DMS_NL_HDR_LEN);
DMS_LAYOUT_CHECK(log_room, offsetof(dms_handler, log_buf) == offsetof(dms_handler, log_room) + DMS_NL_HDR_LEN);
DMS_LAYOUT_CHECK(log_rec_size, sizeof(msg_log_rec) == 204);
DMS_LAYOUT_CHECK(log_rec_func, offsetof(msg_log_rec, func) == 12);
DMS_LAYOUT_CHECK(log_rec_text, offsetof(msg_log_rec, text) == 44);
DMS_LAYOUT_CHECK(tap_hdr_size, sizeof(dms_tap_hdr) == 16);

#undef DMS_LAYOUT_CHECK

#pragma GCC visibility push(default)

/* ---- Bus message: any thread, no lock ---- */

/* Fills in a header: magic, version, ids, mid (cut to 16 bits) and payload
 * length; leaves reserved alone. DMS_OK, or DMS_ERR_PARAM for a null hdr. */
int dms_msg_build_header(dms_msg_hdr *hdr, uint32_t src_id, uint32_t dst_id, uint32_t mid, uint16_t msg_len);
/* Writes the CRC trailer after the hdr->msg_len payload bytes that follow the
 * header. DMS_OK, or DMS_ERR_PARAM for a null hdr. */
int dms_msg_set_crc(dms_msg_hdr *hdr);
/* Checks a received message of recv_len bytes; reads no byte past recv_len.
 * DMS_OK, DMS_ERR_PARAM (null hdr), DMS_ERR_FORMAT (magic or version),
 * DMS_ERR_TOO_LONG (recv_len is not DMS_MSG_LEN(msg_len)) or DMS_ERR_CRC. */
int dms_msg_sanity_check(dms_msg_hdr *hdr, uint32_t recv_len);

/* ---- Transport: each returns 0 (network_init: a descriptor), or -1 with
 * errno set and a line on standard output saying which call failed ---- */

/* The table every endpoint goes through; see network_module. */
extern network_module g_network_module;
/* A new datagram socket of protocol NETLINK_DMS. */
int network_init(void);
int network_set_nonblocking(int fd);
int network_set_rcvbuf(int fd, int bytes);
int network_set_sndtimeo(int fd, uint32_t ms);
/* Binds fd to port pid (0: the router picks one) and the bus groups mask. */
int network_bind(int fd, uint32_t pid, uint32_t groups);
/* Sends the len-byte message in msg (which has DMS_NL_HDR_LEN writable bytes
 * in front of it for the netlink header) to port dst_pid or groups
 * dst_groups. */
int network_send(int fd, void *msg, uint32_t len, uint32_t dst_pid, uint32_t dst_groups, uint32_t src_id);
/* Receives one message into buf (DMS_NL_HDR_LEN writable bytes in front of
 * it, maxlen after), its length into len_out and the sender's port into
 * from_out. -1 without a line when a non-blocking socket has nothing queued. */
int network_receive(int fd, void *buf, uint32_t maxlen, uint32_t *len_out, uint32_t *from_out);
int network_release(int fd);

/* ---- Endpoint ---- */

/* Opens an endpoint on port id: callback table, locks, three sockets (main,
 * copies to itself, log records), then advertises and probes so that every
 * endpoint learns of it and tells it what it listens to. The first endpoint
 * of an id is the one dms_find_handler finds. NULL on failure, with a line
 * saying which step failed. */
dms_handler *dms_create_handler(uint32_t id);
/* Tells the neighbors the endpoint goes away, closes its sockets and frees
 * it. No other thread may be using it, nor any callback of it running. A
 * null handler is ignored. */
void dms_destroy_handler(dms_handler *handler);
/* The first live endpoint created under id, or NULL. Any thread. */
dms_handler *dms_find_handler(uint32_t id);
/* Attaches cb to mid; on an open endpoint the new mid list is advertised.
 * Any thread, callbacks included; takes the endpoint's mutex. DMS_OK,
 * DMS_ERR_PARAM (null handler or cb), DMS_ERR_RESERVED (mid 0-32 on an open
 * endpoint), DMS_ERR_EXISTS (pair attached already) or DMS_ERR_NO_MEMORY. */
int dms_attach_event(dms_handler *handler, uint32_t mid, dms_event_cb cb);
/* Detaches the (mid, cb) pair and advertises the new list; DMS_OK also when
 * the pair was not attached (a line says so). While a dispatch is running
 * cb for this pair, waits until it returns: so a callback must not detach
 * itself. Any thread. DMS_ERR_PARAM or DMS_ERR_RESERVED as dms_attach_event. */
int dms_detach_event(dms_handler *handler, uint32_t mid, dms_event_cb cb);
/* Sends mlen bytes of data (NULL: an empty message) under mid: to the
 * endpoint's own callbacks of mid if any (through the router, so they run on
 * the receiving thread), then, for a routed mid, to every neighbor that
 * advertised it. A neighbor whose port is gone is forgotten. Any thread;
 * takes the endpoint's mutex; handler must not be NULL. DMS_OK (also when
 * nobody listens), DMS_ERR_TOO_LONG, DMS_ERR_FAILED when the copy to itself
 * failed, or the first failing neighbor's code (all are still tried). */
int dms_send(dms_handler *handler, uint32_t mid, const void *data, uint32_t mlen);
/* Sends one message to port `to` through socket fd (dms_get_sockfd, or the
 * endpoint's own ls_fd), whether or not `to` listens for mid; a port that is
 * gone drops its neighbor record. Any thread; takes the endpoint's mutex;
 * handler must not be NULL. DMS_OK, DMS_ERR_TOO_LONG, or DMS_ERR_FAILED from
 * the transport (a line says so). */
int dms_sendto(dms_handler *handler, int fd, uint32_t mid, const void *data, uint32_t mlen, uint32_t to);
/* Reads one message from the main socket and runs every callback attached
 * to its mid, on the calling thread with no busline lock held. DMS_OK after
 * the callbacks; DMS_ERR_PARAM; DMS_ERR_RECEIVE when nothing was queued or
 * the receive failed; or dms_msg_sanity_check's code (nothing is run). */
int dms_receive(dms_handler *handler);
/* The endpoint's id, or DMS_ERR_PARAM for a null handler. */
int32_t dms_get_uid(dms_handler *handler);
/* The main socket (to watch for reading), or DMS_ERR_PARAM. */
int dms_get_sockfd(dms_handler *handler);
/* The socket log records leave through, or DMS_ERR_PARAM. */
int dms_get_log_sockfd(dms_handler *handler);
/* As dms_sendto, through the log buffer and its own lock (log_mutex), so a
 * log record never waits behind an ordinary send; a routed mid is sent only
 * when some neighbor listens for it (to any id), otherwise DMS_OK and
 * nothing is sent. DMS_ERR_PARAM for a null handler. */
int dms_log_sendto(dms_handler *handler, int fd, uint32_t mid, const void *data, uint32_t mlen, uint32_t to);

/* ---- Message box: one endpoint per process (g_msg_box_handler), and the
 * _core forms of the same calls for an endpoint of the caller's. They refuse
 * (-1) a null endpoint and the mids a service may not use: 0-32 and
 * MSG_MID_REFUSED_MIN to MSG_MID_REFUSED_MAX; otherwise they return what the
 * dms_ call they wrap returns. Threads as for those calls. ---- */

/* The process-wide endpoint, NULL until msg_box_init succeeds. */
extern dms_handler *g_msg_box_handler;
/* Opens the process-wide endpoint on port id. 0, also when it is open
 * already (id is then ignored); -1 when dms_create_handler failed. Call
 * once, before other threads use the box. */
int msg_box_init(uint32_t id);
/* dms_create_handler(id): an endpoint of the caller's, not the box. */
dms_handler *msg_box_init_core(uint32_t id);
int msg_attach_handler(uint32_t mid, dms_event_cb cb);
int msg_attach_handler_core(dms_handler *handler, uint32_t mid, dms_event_cb cb);
int msg_detach_handler(uint32_t mid, dms_event_cb cb);
int msg_detach_handler_core(dms_handler *handler, uint32_t mid, dms_event_cb cb);
/* The box's main socket, for the event loop (inet_add_socket with
 * msg_recv_handler); -1 when the box is not open. */
int msg_get_fd(void);
int msg_get_fd_core(dms_handler *handler);
/* Readiness callback of the box's socket: receives and dispatches up to 20
 * messages, so one busy bus cannot starve the loop. Returns 0 after 20, or
 * the code of the dms_receive that ended the burst: usually DMS_ERR_RECEIVE
 * once the queue is empty. -1 when fd is not the endpoint's main socket. */
int msg_recv_handler(int fd);
int msg_recv_handler_core(dms_handler *handler, int fd);
/* dms_send through the box. */
int msg_send(uint32_t mid, const void *data, uint32_t mlen);
int msg_send_by_handler_core(dms_handler *handler, uint32_t mid, const void *data, uint32_t mlen);
/* dms_sendto through the box's main socket; a local mid (above
 * DMS_MID_ROUTED_MAX) only to the endpoint's own id, -1 otherwise. */
int msg_sendto(uint32_t mid, const void *data, uint32_t mlen, uint32_t to);
int msg_sendto_by_handler_core(dms_handler *handler, uint32_t mid, const void *data, uint32_t mlen, uint32_t to);
/* msg_send and msg_sendto from the endpoint dms_find_handler(id) finds. */
int msg_send_core(uint32_t id, uint32_t mid, const void *data, uint32_t mlen);
int msg_sendto_core(uint32_t id, uint32_t mid, const void *data, uint32_t mlen, uint32_t to);
/* Sets msg_debug's threshold: a line is printed when its level is at least
 * the threshold. Levels 0, 1 and 2: 0 prints every line, 2 (the default)
 * only level 2 and above. 0, or -1 for a level over 2 (nothing changes).
 * It governs msg_debug alone: the library's own diagnostic lines always
 * print, on standard output. */
int msg_set_debug_level(uint32_t level);
/* Prints "[YYYY-MM-DD hh:mm:ss] func():line - " (local time), the formatted
 * text and a newline to standard output, as one line among threads. 0 also
 * when the level is below the threshold (nothing printed); -1 when the box
 * is not open or fmt or func is null. Any thread. */
int msg_debug(uint32_t level, const char *func, uint32_t line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
/* Sends a msg_log_rec (mid MSG_MID_LOG) to the collector MSG_LOG_ID through
 * the box's log socket, when some neighbor listens for log records. 0 when
 * sent or when nobody listens; -1 when the box is not open (a line says so),
 * fmt or func is null, or the record was lost (the collector's queue stayed
 * full for the send timeout, or it is gone). Lost records are counted: the
 * next record that gets through is preceded by one of func "msg_push_log"
 * and text "N log records lost". Any thread. */
int msg_push_log(uint32_t level, const char *func, uint32_t line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* BUSLINE_H */
