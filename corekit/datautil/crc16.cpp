// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// CRC-16/ARC: polynomial 0x8005 taken least significant bit first (0xA001
// reflected), initial value 0, no final complement. The byte table is built
// at compile time.
#include <stdint.h>

#include "corekit/datautil/datautil.h"

namespace {

// Computes the CRC one byte at a time through a 256-entry table. The running value passes through
// crc16_update, so the exported functions differ only in their argument checks and in how many
// ranges they chain.
constexpr uint16_t kReflectedPoly = 0xA001;

struct Crc16Table {
    uint16_t entry[256];
};

constexpr Crc16Table make_table()
{
    Crc16Table t{};
    for (unsigned i = 0; i < 256; i++) {
        // For i = 128, seven plain shifts leave 1, then the eighth shifts that bit out and XORs in
        // 0xA001.
        unsigned c = i;
        for (int bit = 0; bit < 8; bit++)
            c = (c & 1) ? (c >> 1) ^ kReflectedPoly : c >> 1;
        t.entry[i] = static_cast<uint16_t>(c);
    }
    return t;
}

constexpr Crc16Table kTable = make_table();
static_assert(kTable.entry[128] == kReflectedPoly, "entry 128 is the polynomial");

uint16_t crc16_update(uint16_t crc, const void *data, int len)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (int i = 0; i < len; i++)
        crc = static_cast<uint16_t>(kTable.entry[(crc ^ p[i]) & 0xFF] ^ crc >> 8);
    return crc;
}

} // namespace

extern "C" uint16_t crc16(const void *data, int len)
{
    if (data == nullptr || len <= 0)
        return 0;
    return crc16_update(0, data, len);
}

extern "C" uint16_t crc16_second(const void *data1, int len1, const void *data2, int len2)
{
    if (data1 == nullptr || data2 == nullptr || len1 <= 0 || len2 <= 0)
        return 0;
    // The first result can seed the second pass directly because nothing is complemented at the
    // end.
    return crc16_update(crc16_update(0, data1, len1), data2, len2);
}
