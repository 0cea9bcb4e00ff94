/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* A capture file that tshark and Wireshark read: pcap, link type
 * LINKTYPE_NETLINK (253), each packet the 16-byte cooked header of a
 * netlink capture (family 30) and the datagram as the router carried it. */
#ifndef BUSCLI_PCAP_H
#define BUSCLI_PCAP_H

#include <stdint.h>
#include <stdio.h>
#include <sys/time.h>

/* Starts a capture in the file at path, or on stream when it is not null
 * (path then names it in messages). */
int pcap_open(const char *path, FILE *stream, FILE **out);
/* One packet: the datagram as sent at tv. */
void pcap_write_at(FILE *f, struct timeval tv, const uint8_t *dgram, uint32_t len);

#endif
