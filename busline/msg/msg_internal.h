// Library-internal parts of the bus message: the CRC and the packer used by
// every send path of the endpoint.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "busline/busline.h"

// Every diagnostic of the library starts with the emitting function and line.
#define DMS_PRINT(fmt, ...) printf("[%s()]:[%d]: " fmt, __func__, __LINE__, ##__VA_ARGS__)

extern "C" {

// CRC-32/BZIP2 (poly 0x04C11DB7, MSB first, init and final XOR 0xFFFFFFFF).
uint32_t dms_crc32(const void *bytes, uint32_t len);

// Builds header, payload and CRC trailer in buf (DMS_MSG_MAX_SIZE bytes).
// When buf still holds the header of the same message (same sender, mid and
// length) only dst_id and the CRC are rewritten, so a fan-out to several
// addressees copies the payload once. Callers zero-fill buf before the first
// pack of each send operation. data may be null (empty payload).
int dms_pack_msg(void *buf, uint32_t src_id, uint32_t mid, const void *data, uint32_t mlen, uint32_t dst_id);

}
