/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* corekit data helpers: memory dump, Internet checksum, CRC-16, MAC and
 * hexadecimal text, 64-bit byte order. None allocates or keeps state. */
#ifndef COREKIT_DATAUTIL_H
#define COREKIT_DATAUTIL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* Prints [addr, addr + len) to standard output as hexadecimal and text in
 * lines of 16 bytes on 16-byte addresses. Above 16 KiB it warns and shows
 * only the first 4 KiB. */
void mem_dump(const void *addr, uint32_t len);

/* Internet checksum (RFC 1071) of len bytes, in host order: store it into a
 * header without swapping. 0xFFFF for no bytes. */
uint16_t checksum(const void *data, uint32_t len);

/* CRC-16/ARC (reflected 0x8005, initial 0, check value 0xBB3D); 0 for a
 * NULL pointer or len <= 0. */
uint16_t crc16(const void *data, int len);

/* CRC-16/ARC over data1 then data2, as if they were one range; 0 if either
 * pointer is NULL or either length <= 0. */
uint16_t crc16_second(const void *data1, int len1, const void *data2, int len2);

/* Reads a MAC address of twelve hexadecimal digits, each byte optionally
 * preceded by one '-', into mac[6]. 0, or -1 for NULL or a bad character
 * (bytes read before it stay stored). */
int mac_to_hex(const char *text, unsigned char *mac);

/* Writes mac[6] as "XX-XX-XX-XX-XX-XX". 0, or -1 for NULL or dst_size < 18
 * (then nothing is written). */
int hex_to_mac(char *dst, int dst_size, const unsigned char *mac);

/* Writes n bytes as 2 * n upper-case hexadecimal digits and a zero byte.
 * 0, or -1 for NULL or dst_size < 2 * n + 1 (then nothing is written). */
int bytes_to_hex_str(const unsigned char *src, unsigned int n, char *dst, unsigned int dst_size);

/* Reads n bytes from the first 2 * n hexadecimal digits of text. 0, or -1
 * for NULL, a shorter text, or a bad character (dst was cleared first;
 * bytes before the bad character stay written). */
int hex_str_to_bytes(unsigned char *dst, const char *text, unsigned int n);

/* 64-bit host order to network (big-endian) order and back. */
uint64_t htonll(uint64_t x);
uint64_t ntohll(uint64_t x);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* COREKIT_DATAUTIL_H */
