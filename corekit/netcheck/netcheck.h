/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* corekit network checks: IPv4 address, mask and host name validation, and
 * the ARP probe for address conflicts. */
#ifndef COREKIT_NETCHECK_H
#define COREKIT_NETCHECK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* Addresses and masks below are in network byte order (as an in_addr holds
 * them). Predicates return 1 or 0; none keeps state or prints. */

/* Address class of the first octet: 'A' 0-127, 'B' 128-191, 'C' 192-223,
 * 'D' 224-239, 'E' 240-255. */
char ip_network_id(uint32_t addr);

/* 1 when the first octet is neither 0 nor 127 and below 240 (multicast
 * counts as valid here). */
int valid_ip_addr(uint32_t addr);

/* 1 for 224.0.0.0 to 239.255.255.255. */
int is_multi_ip(uint32_t addr);

/* 1 for a non-zero mask of leading ones only (/1 to /32). */
int valid_mask(uint32_t mask);

/* 1 when addr is a usable host address (neither network nor broadcast
 * address, network part neither all zeros nor all ones) under mask. */
int valid_ip_mask_pair(uint32_t addr, uint32_t mask);

/* 0 when a static configuration is usable: MTU 576 to 1500, a valid
 * non-multicast address, a valid mask forming a valid pair with it, and a
 * gateway that is 0 (none) or a valid non-multicast address; -1 otherwise. */
int check_valid_param(int mtu, uint32_t addr, uint32_t mask, uint32_t gateway);

/* 1 when text is a well-formed host name: at most 255 characters, labels of
 * 1 to 63 letters, digits, '_' or '-' separated by single dots, no leading
 * or trailing dot; trailing white space is accepted and counts towards the
 * last label. */
int valid_domain(const char *text);

/* Broadcasts one ARP request for probed_addr from interface ifname (first 13
 * characters) with own_mac / own_addr (own_addr may be 0) as the sender, and
 * waits until timeout_ms have passed for a reply from probed_addr (unrelated
 * frames cost only the time they take). Returns 0 when another host answered
 * (the address is in use); 1 when none did in time or the only answer came
 * from owner_mac (null: no such exception); -1 when the probe failed: own_mac
 * or ifname null, no socket, the broadcast option, the send (an unknown
 * interface), the poll or the read failed. */
int arpping(uint32_t probed_addr, const unsigned char *owner_mac, uint32_t own_addr, const unsigned char *own_mac,
            const char *ifname, unsigned int timeout_ms);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* COREKIT_NETCHECK_H */
