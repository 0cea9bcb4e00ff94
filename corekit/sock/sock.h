/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* corekit socket helpers: thin wrappers over IPv4 and link-layer sockets. */
#ifndef COREKIT_SOCK_H
#define COREKIT_SOCK_H

#include <stdint.h>
#include <sys/select.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* Adds fd to set and returns the larger of fd and maxfd. A descriptor of 0
 * or below, or one that does not fit in an fd_set (FD_SETSIZE or more), is
 * left out and maxfd is returned unchanged. */
int sock_fd_add(int fd, int maxfd, fd_set *set);

/* IPv4 datagram / stream socket. addr and port are in host byte order. With
 * port 0 the socket is returned unbound (addr is ignored); otherwise it is
 * bound to addr:port. Prints "socket(): ..." or "bind(): ..." through perror
 * and returns -1 on failure; the descriptor otherwise. */
int sock_create_udp(uint32_t addr, uint16_t port);
int sock_create_tcp(uint32_t addr, uint16_t port);

/* Link-layer packet socket (raw frames) for protocol (host byte order, e.g.
 * 0x0806) bound to the interface ifname. -1 on failure, nothing printed. */
int sock_create_raw(uint16_t protocol, const char *ifname);

/* Binds a packet socket to the interface ifname for protocol (host byte
 * order). 0, or -1 when ifname is null, fd negative, the interface unknown or
 * the bind fails. */
int sock_bind_to_device(int fd, uint16_t protocol, const char *ifname);

/* Non-blocking mode on / off; the ioctl result. */
int sock_non_block(int fd);
int sock_block(int fd);

/* Allows sending to broadcast addresses; the setsockopt result. */
int sock_broad_cast(int fd);

/* Multicast membership and sending. Addresses are in network byte order (as
 * an in_addr holds them); note the interface comes before the group. Each
 * returns the setsockopt result. */
int sock_mcast_group(int fd, uint32_t if_addr, uint32_t group);
int sock_mcast_leave_group(int fd, uint32_t if_addr, uint32_t group);
int sock_mcast_if(int fd, uint32_t if_addr);
/* Only the low byte of ttl is passed (300 sets 44). */
int sock_mcast_ttl(int fd, int ttl);

/* Local port / IPv4 address of fd in host byte order; 65535 / 0xFFFFFFFF
 * when it cannot be read. */
uint16_t sock_port_get(int fd);
uint32_t sock_addr_get(int fd);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* COREKIT_SOCK_H */
