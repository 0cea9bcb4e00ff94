// Streaming pieces of the message CRC, for computing it over a message whose
// trailer counts as four zero bytes without writing to the message.
#pragma once

#include <stdint.h>

#include "busline/busline.h"

constexpr uint32_t kCrcInit = 0xFFFFFFFFu;

uint32_t dms_crc_update(uint32_t crc, const void *bytes, uint32_t len);
uint32_t dms_crc_zeros(uint32_t crc, uint32_t count);

// CRC of a whole message of msg_len payload bytes, trailer taken as zero.
inline uint32_t dms_msg_crc(const void *msg, uint32_t msg_len)
{
    uint32_t crc = dms_crc_update(kCrcInit, msg, msg_len + DMS_MSG_HDR_LEN);
    return ~dms_crc_zeros(crc, DMS_MSG_CRC_LEN);
}
