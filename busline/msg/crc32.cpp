// CRC of a bus message: CRC-32/BZIP2 with a table built at compile time, so
// no thread can ever see it half-built.
#include "busline/msg/msg_internal.h"
#include "busline/msg/msg_crc.h"

namespace {

constexpr uint32_t kPoly = 0x04C11DB7u;

struct CrcTable {
    uint32_t entry[256];
};

constexpr CrcTable make_table()
{
    CrcTable t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i << 24;
        for (int bit = 0; bit < 8; bit++)
            c = (c & 0x80000000u) ? (c << 1) ^ kPoly : (c << 1);
        t.entry[i] = c;
    }
    return t;
}

constexpr CrcTable kTable = make_table();
static_assert(kTable.entry[1] == kPoly, "table entry 1 is the polynomial");

} // namespace

uint32_t dms_crc_update(uint32_t crc, const void *bytes, uint32_t len)
{
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    for (uint32_t i = 0; i < len; i++)
        crc = kTable.entry[(crc >> 24) ^ p[i]] ^ (crc << 8);
    return crc;
}

uint32_t dms_crc_zeros(uint32_t crc, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++)
        crc = kTable.entry[crc >> 24] ^ (crc << 8);
    return crc;
}

extern "C" uint32_t dms_crc32(const void *bytes, uint32_t len)
{
    return ~dms_crc_update(kCrcInit, bytes, len);
}
