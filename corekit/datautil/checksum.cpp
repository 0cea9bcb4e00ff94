// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Internet checksum (RFC 1071).
#include <string.h>

#include "corekit/datautil/datautil.h"

extern "C" uint16_t checksum(const void *data, uint32_t len)
{
    if (data == nullptr)
        len = 0;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    // 64 bits so that no carry is lost however long the data is.
    uint64_t sum = 0;
    for (; len >= 2; len -= 2, p += 2) {
        uint16_t word;
        memcpy(&word, p, sizeof word);
        sum += word;
    }
    if (len == 1) {
        // The odd last byte is the lower-addressed byte of a zero-padded word.
        const uint8_t padded[2] = {p[0], 0};
        uint16_t word;
        memcpy(&word, padded, sizeof word);
        sum += word;
    }
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}
