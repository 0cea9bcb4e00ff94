/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
#include <errno.h>
#include <string.h>
#include <sys/time.h>

#include <busline/busline.h>

#include "pcap.h"

/* Writes a capture as a stream of packets. pcap_open puts out the file header once and hands back
   the stream; each pcap_write_at then appends a record header, a cooked header and the datagram,
   and flushes so that a reader on a pipe can follow. */
#define LINKTYPE_NETLINK 253u
#define ARPHRD_NETLINK 824u
#define PACKET_OUTGOING 4u

/* The cooked header is big-endian on every host, unlike the native-order record header: 824
   becomes 03 38. */
static void put16be(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

int pcap_open(const char *path, FILE *stream, FILE **out)
{
    /* Native byte order; the magic tells readers which. */
    const uint32_t head[6] = {0xa1b2c3d4u, 2u | (4u << 16), 0, 0, 65535u, LINKTYPE_NETLINK};
    FILE *f = stream != NULL ? stream : fopen(path, "wb");

    if (f == NULL || fwrite(head, sizeof head, 1, f) != 1) {
        /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
        fprintf(stderr, "buscli: %s: %s\n", path, strerror(errno));
        /* A stream handed in stays open for its owner. */
        if (f != NULL && stream == NULL)
            (void)fclose(f);
        return -1;
    }
    (void)fflush(f); /* a reader on a pipe sees the file begin */
    *out = f;
    return 0;
}

void pcap_write_at(FILE *f, struct timeval tv, const uint8_t *dgram, uint32_t len)
{
    uint32_t rec[4];
    uint8_t cooked[16];

    rec[0] = (uint32_t)tv.tv_sec;
    rec[1] = (uint32_t)tv.tv_usec;
    /* Captured and original length are equal: a 20-byte datagram gives 36 in both. */
    rec[2] = rec[3] = (uint32_t)sizeof cooked + len;
    memset(cooked, 0, sizeof cooked);
    put16be(cooked, PACKET_OUTGOING);
    put16be(cooked + 2, ARPHRD_NETLINK);
    put16be(cooked + 14, NETLINK_DMS);
    (void)fwrite(rec, sizeof rec, 1, f);
    (void)fwrite(cooked, sizeof cooked, 1, f);
    (void)fwrite(dgram, 1, len, f);
    (void)fflush(f);
}
