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
#include <sys/types.h>

#include "busline/busline.h"
#include "busline/busline_internal.h"

extern "C" {

int init_mutex(pthread_mutex_t **slot);
int destroy_mutex(pthread_mutex_t **slot);
int send_mutex_lock(pthread_mutex_t *m);
int send_mutex_unlock(pthread_mutex_t *m);
}

namespace busline {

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

// Hands one framed datagram to a router. Returns the count sent or -1 with
// errno set, like sendto.
using dgram_deliver_fn = ssize_t (*)(int fd, const void *dgram, size_t len, uint32_t dst_pid, uint32_t dst_groups);
// Takes one datagram from a router with MSG_TRUNC semantics, storing the
// sender's port and the length of its address (kNlAddrLen when it is a bus
// port). Returns the full datagram length or -1 with errno set.
using dgram_collect_fn = ssize_t (*)(int fd, void *dgram, size_t cap, uint32_t *from, uint32_t *addr_len);

// The framing and the messages of send and receive, common to both routers;
// func names the operation in the messages.
int framed_send(const char *func, dgram_deliver_fn deliver, int fd, void *msg, uint32_t len, uint32_t dst_pid,
                uint32_t dst_groups, uint32_t src_id);
int framed_receive(const char *func, dgram_collect_fn collect, int fd, void *buf, uint32_t maxlen, uint32_t *len_out,
                   uint32_t *from_out);

} // namespace busline
