/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// Library-internal parts of the bus message: the CRC, the packer used by
// every send path of the endpoint, and the readdressing of the fan-out.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "busline/busline.h"
#include "busline/busline_internal.h"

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

namespace busline {

// Streaming pieces of the message CRC (crc32.cpp), for computing it over a
// message whose trailer counts as four zero bytes without writing to it.
constexpr uint32_t kCrcInit = 0xFFFFFFFFu;
uint32_t crc_update(uint32_t crc, const void *bytes, uint32_t len);
// The same by the braided tables alone, what cores without carry-less
// multiplication run.
uint32_t crc_update_tables(uint32_t crc, const void *bytes, uint32_t len);
// The same, one byte-table lookup per byte: the reference crc_update's
// slices are checked and measured against.
uint32_t crc_update_bytewise(uint32_t crc, const void *bytes, uint32_t len);
// Bytes of read-only tables crc_update uses.
size_t crc_table_bytes();
// Carry-less multiplication (crc32_carryless.cpp), where the core has it:
// folds blocks (1 or more) of 16 bytes, the register crc entering at the
// first, into 16 bytes whose CRC from a zero register is theirs.
struct FoldPowers {
    uint32_t x128, x192, x512, x576; // x^n modulo the generator
};
bool carryless_available();
void fold_blocks(uint32_t crc, const uint8_t *p, uint32_t blocks, const FoldPowers &powers, uint8_t out[16]);
uint32_t crc_zeros(uint32_t crc, uint32_t count);
// Advancing a register over count zero bytes is a multiplication:
// crc_apply_shift(crc, crc_zero_shift(count)) equals crc_zeros(crc, count),
// at the cost of 32 steps whatever the count (the shift itself takes 32
// steps per set bit of count).
uint32_t crc_zero_shift(uint32_t count);
uint32_t crc_apply_shift(uint32_t crc, uint32_t shift);

// CRC of a whole message of msg_len payload bytes, trailer taken as zero.
inline uint32_t msg_crc(const void *msg, uint32_t msg_len)
{
    return ~crc_zeros(crc_update(kCrcInit, msg, msg_len + DMS_MSG_HDR_LEN), DMS_MSG_CRC_LEN);
}

// Readdressing a packed message to another endpoint: the CRC is linear in
// the message bits, so the change of dst_id alone is folded into the stored
// CRC instead of computing it over the whole message again. The bytes come
// out exactly as dms_pack_msg would have made them. shift depends only on
// the payload length and is computed once per fan-out.
uint32_t msg_readdress_shift(uint16_t msg_len);
void msg_readdress(void *msg, uint32_t dst_id, uint32_t shift);

} // namespace busline
