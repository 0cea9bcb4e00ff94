/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// Library-internal parts of the transport: the mutex operations reached
// through the operations table, the host router's table, and the framing
// shared by both routers.
#pragma once

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>

#include "busline/busline.h"
#include "busline/busline_internal.h"

extern "C" {

int init_mutex(pthread_mutex_t **slot);
int destroy_mutex(pthread_mutex_t **slot);
int send_mutex_lock(pthread_mutex_t *m);
int send_mutex_unlock(pthread_mutex_t *m);
}

// Per-thread state of the transport. Initial-exec: the few bytes come from
// the static TLS block, so the library needs no __tls_get_addr from the
// dynamic loader (it links only the C and thread libraries).
#define BUSLINE_THREAD_LOCAL __thread __attribute__((tls_model("initial-exec")))

namespace busline {

// The twelve operations over the kernel bus router: g_network_module as
// the library loads (network_module.cpp).
extern const network_module kernel_network_module;

// Same twelve operations over abstract Unix datagram sockets, for machines
// without the kernel bus router (see host_router.cpp).
extern const network_module host_network_module;

// Copies the host router's table into g_network_module.
void use_host_router();

// Size of the netlink address; receivers insist on it.
constexpr uint32_t kNlAddrLen = 12;

// NLMSG_SPACE of a bus message: 16 header bytes plus the message rounded up
// to a multiple of 4, computed wide so no length can wrap.
inline uint64_t nl_datagram_len(uint32_t msg_len)
{
    return (static_cast<uint64_t>(msg_len) + DMS_NL_HDR_LEN + 3u) & ~static_cast<uint64_t>(3u);
}

// The bus's owner (credentials.cpp): a datagram is let in when the kernel
// vouches that it comes from this process's user, from root, or from a
// member of the group in BUSLINE_GROUP (a number, read when the library
// loads). Another user's datagrams are dropped on receipt: the netlink core
// delivers unicasts between user sockets without asking the router, and
// any process may bind a free port, so the receiver is where they stop.
bool sender_owns_bus(const dms_sender &sender);
// Whether a socket of user uid may hear the bus's multicasts: the same
// users as above; with a group, any user (a socket's group is not told).
bool user_may_hear_bus(uint32_t uid);
// Calls visit with the abstract name (without its leading NUL, not
// NUL-terminated) and the user of every abstract Unix socket of the
// network namespace (host_members.cpp). False when the kernel's socket
// diagnostics cannot tell; some sockets may have been visited then.
using abstract_socket_visit_fn = void (*)(void *ctx, const char *name, size_t len, uint32_t uid);
bool for_each_abstract_socket(abstract_socket_visit_fn visit, void *ctx);
// Calls visit with the abstract name (without its '@', NUL-terminated) of
// every line of /proc/net/unix whose last field is one, until visit returns
// false (host_members.cpp). The table tells no users. False when it cannot
// be read or visit stopped the walk.
using listed_name_visit_fn = bool (*)(void *ctx, const char *name);
bool for_each_listed_abstract_name(listed_name_visit_fn visit, void *ctx);
// Asks the kernel to attach the sender's credentials to every datagram fd
// receives. -1 with errno set when it cannot.
int ask_for_credentials(int fd);
// One datagram from fd into dgram (cap bytes) with its source address into
// addr (*addr_len: its room before, the kernel's length after) and the
// credentials the kernel attached (*sender; unknown when none came).
// recvmsg's result, with MSG_TRUNC: the whole datagram's length.
ssize_t receive_with_credentials(int fd, void *dgram, size_t cap, void *addr, socklen_t *addr_len, dms_sender *sender);
// What the calling thread's last receive through framed_receive was
// vouched for; cleared by the endpoint before each receive, so a table
// whose receive does not go through here leaves it unknown.
dms_sender last_received_sender();
void forget_received_sender();
void remember_received_sender(const dms_sender &sender);

// While one lives, the calling thread's sends never wait for a full queue:
// the host router's retry for a busy reader is skipped (the kernel router
// never waits on a non-blocking socket). The log path sends under one, so
// a stalled collector costs a service nothing but the records.
class SendsNeverWait {
public:
    SendsNeverWait();
    ~SendsNeverWait();
    SendsNeverWait(const SendsNeverWait &) = delete;
    SendsNeverWait &operator=(const SendsNeverWait &) = delete;

private:
    bool was_;
};
bool sends_never_wait();

// Hands one framed datagram to a router. Returns the count sent or -1 with
// errno set, like sendto.
using dgram_deliver_fn = ssize_t (*)(int fd, const void *dgram, size_t len, uint32_t dst_pid, uint32_t dst_groups);
// Takes one datagram from a router with MSG_TRUNC semantics, storing the
// sender's port, the length of its address (kNlAddrLen when it is a bus
// port) and what the kernel vouches for about the sender. Returns the full
// datagram length or -1 with errno set.
using dgram_collect_fn = ssize_t (*)(int fd, void *dgram, size_t cap, uint32_t *from, uint32_t *addr_len,
                                     dms_sender *sender);

// The framing and the messages of send and receive, common to both routers;
// func names the operation in the messages.
int framed_send(const char *func, dgram_deliver_fn deliver, int fd, void *msg, uint32_t len, uint32_t dst_pid,
                uint32_t dst_groups, uint32_t src_id);
int framed_receive(const char *func, dgram_collect_fn collect, int fd, void *buf, uint32_t maxlen, uint32_t *len_out,
                   uint32_t *from_out);

// While one lives, framed_receive on the calling thread trusts buf (the
// message buffer, its header room in front) to be tidy: past the datagram
// its netlink header describes, only zeros. It then clears that datagram
// instead of the whole buffer before a receive, and leaves the buffer tidy
// again whatever the outcome. For a buffer that no one else writes to, one
// that started all zeros: the endpoint's receive buffer.
class TidyReceive {
public:
    explicit TidyReceive(void *buf);
    ~TidyReceive();
    TidyReceive(const TidyReceive &) = delete;
    TidyReceive &operator=(const TidyReceive &) = delete;

private:
    void *was_;
};

// The host router's abstract socket names carry numbers as fixed-width
// lower-case hex, so that names compare exactly.
constexpr size_t kHexWidth = 8;

inline void put_hex(char *out, uint32_t value)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < kHexWidth; i++)
        out[i] = kDigits[(value >> (4 * (kHexWidth - 1 - i))) & 0xFu];
}

// kHexWidth hex digits at in; false when one is not a lower-case digit.
inline bool get_hex(const char *in, uint32_t *value)
{
    uint32_t v = 0;
    for (size_t i = 0; i < kHexWidth; i++) {
        const char c = in[i];
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else
            return false;
        v = (v << 4) | digit;
    }
    *value = v;
    return true;
}

} // namespace busline
