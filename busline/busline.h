/* busline: messages between the camera's processes, carried in netlink
 * datagrams through the bus router.
 *
 * A process opens an endpoint under an id of its choosing, attaches callbacks
 * to message identifiers (mids) and sends; endpoints tell each other which
 * mids they listen to, and a send reaches every endpoint that listens. */
#ifndef BUSLINE_H
#define BUSLINE_H

#include <pthread.h>
#include <stdint.h>

#include "corekit/list/list.h"

#ifdef __cplusplus
extern "C" {
#endif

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
    uint32_t magic;
    uint16_t version;
    uint16_t reserved;
    uint32_t src_id;
    uint32_t dst_id;
    uint16_t mid;
    uint16_t msg_len;
} dms_msg_hdr;

/* ---- Transport -------------------------------------------------------- */

#define NETLINK_DMS 30
/* Room in front of every message buffer for the netlink header. */
#define DMS_NL_HDR_LEN 16u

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
#define DMS_MID_ADVERTISE 1u
#define DMS_MID_DELETE 2u
#define DMS_MID_PROBE 3u
#define DMS_HASH_SIZE 127u
/* Most neighbor records an endpoint keeps. Any local process can advertise
 * from as many ports as it opens, so the list is bounded: an advertisement
 * from a new port past the limit is refused (the known ones are still
 * updated), which caps the list at about 2 MiB (8 KiB of mids per record at
 * most), far above the few dozen processes of a camera. */
#define DMS_NEIGHBOR_MAX 256u

struct dms_handler;

/* Called with the receiving endpoint, the payload (valid during the call
 * only), its length and the sender's port id. The result is ignored. */
typedef int (*dms_event_cb)(struct dms_handler *handler, void *data, uint32_t len, uint32_t from);

typedef struct dms_event {
    struct list_head node;
    uint32_t mid;
    uint32_t ref;           /* dispatch passes standing on this entry */
    dms_event_cb handler;
} dms_event;

typedef struct dms_hash {
    uint32_t count;
    uint32_t size;
    struct list_head *buckets;
} dms_hash;

typedef struct dms_neighbor {
    struct list_head node;
    uint32_t id;
    uint32_t *mids;
    uint32_t mid_num;
} dms_neighbor;

typedef struct dms_handler {
    int fd;
    int ls_fd;
    uint32_t id;
    uint32_t groups;
    uint8_t recv_room[DMS_NL_HDR_LEN];
    uint8_t recv_buf[DMS_MSG_MAX_SIZE];
    struct dms_hash *hash;
    struct list_head neighbors;
    uint32_t neighbor_num;
    pthread_mutex_t *mutex;
    uint8_t send_room[DMS_NL_HDR_LEN];
    uint8_t send_buf[DMS_MSG_MAX_SIZE];
    int log_fd;
    pthread_mutex_t *log_mutex;
    uint8_t log_room[DMS_NL_HDR_LEN];
    uint8_t log_buf[DMS_MSG_MAX_SIZE];
} dms_handler;

/* ---- Message box ------------------------------------------------------ */

#define MSG_MID_LOG 34u
#define MSG_LOG_ID 5000u

/* Payload of a pushed log record (mid 34). */
typedef struct msg_log_rec {
    uint32_t level;
    uint32_t line;
    int32_t time;
    char func[32];
    char text[160];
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

#pragma GCC visibility push(default)

int dms_msg_build_header(dms_msg_hdr *hdr, uint32_t src_id, uint32_t dst_id, uint32_t mid, uint16_t msg_len);
int dms_msg_set_crc(dms_msg_hdr *hdr);
int dms_msg_sanity_check(dms_msg_hdr *hdr, uint32_t recv_len);

extern network_module g_network_module;
int network_init(void);
int network_set_nonblocking(int fd);
int network_set_rcvbuf(int fd, int bytes);
int network_set_sndtimeo(int fd, uint32_t ms);
int network_bind(int fd, uint32_t pid, uint32_t groups);
int network_send(int fd, void *msg, uint32_t len, uint32_t dst_pid, uint32_t dst_groups, uint32_t src_id);
int network_receive(int fd, void *buf, uint32_t maxlen, uint32_t *len_out, uint32_t *from_out);
int network_release(int fd);

dms_handler *dms_create_handler(uint32_t id);
void dms_destroy_handler(dms_handler *handler);
dms_handler *dms_find_handler(uint32_t id);
int dms_attach_event(dms_handler *handler, uint32_t mid, dms_event_cb cb);
int dms_detach_event(dms_handler *handler, uint32_t mid, dms_event_cb cb);
int dms_send(dms_handler *handler, uint32_t mid, const void *data, uint32_t mlen);
int dms_sendto(dms_handler *handler, int fd, uint32_t mid, const void *data, uint32_t mlen, uint32_t to);
int dms_receive(dms_handler *handler);
int32_t dms_get_uid(dms_handler *handler);
int dms_get_sockfd(dms_handler *handler);
int dms_get_log_sockfd(dms_handler *handler);
int dms_log_sendto(dms_handler *handler, int fd, uint32_t mid, const void *data, uint32_t mlen, uint32_t to);

extern dms_handler *g_msg_box_handler;
int msg_box_init(uint32_t id);
dms_handler *msg_box_init_core(uint32_t id);
int msg_attach_handler(uint32_t mid, dms_event_cb cb);
int msg_attach_handler_core(dms_handler *handler, uint32_t mid, dms_event_cb cb);
int msg_detach_handler(uint32_t mid, dms_event_cb cb);
int msg_detach_handler_core(dms_handler *handler, uint32_t mid, dms_event_cb cb);
int msg_get_fd(void);
int msg_get_fd_core(dms_handler *handler);
int msg_recv_handler(int fd);
int msg_recv_handler_core(dms_handler *handler, int fd);
int msg_send(uint32_t mid, const void *data, uint32_t mlen);
int msg_send_by_handler_core(dms_handler *handler, uint32_t mid, const void *data, uint32_t mlen);
int msg_sendto(uint32_t mid, const void *data, uint32_t mlen, uint32_t to);
int msg_sendto_by_handler_core(dms_handler *handler, uint32_t mid, const void *data, uint32_t mlen, uint32_t to);
int msg_send_core(uint32_t id, uint32_t mid, const void *data, uint32_t mlen);
int msg_sendto_core(uint32_t id, uint32_t mid, const void *data, uint32_t mlen, uint32_t to);
/* The threshold of msg_debug, 0 to 2, initially 2: a msg_debug line of a
 * level below it is not printed, so 0 prints every level and 2 only levels
 * 2 and above. A level above 2 returns -1 and changes nothing. It governs
 * msg_debug alone: the library's own diagnostic lines always print, on
 * standard output. */
int msg_set_debug_level(uint32_t level);
int msg_debug(uint32_t level, const char *func, uint32_t line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
int msg_push_log(uint32_t level, const char *func, uint32_t line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* BUSLINE_H */
