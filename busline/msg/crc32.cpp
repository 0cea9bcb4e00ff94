// CRC of a bus message: CRC-32/BZIP2 with a table built at compile time, so
// no thread can ever see it half-built.
#include "busline/msg/msg_internal.h"
#include "busline/msg/msg_crc.h"

namespace {

constexpr uint32_t kPoly = 0x04C11DB7u;

// entry[0] is the classic byte table: i shifted into the top byte, then
// eight shifts, XOR-ing the polynomial after each one that pushes out a set
// bit. entry[k] advances entry[k-1] by one more zero byte, which lets the
// update take four bytes per step: still one lookup per byte, but the four
// lookups of a step do not wait for each other.
struct CrcTables {
    uint32_t entry[4][256];
};

constexpr CrcTables make_tables()
{
    CrcTables t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i << 24;
        for (int bit = 0; bit < 8; bit++)
            c = (c & 0x80000000u) ? (c << 1) ^ kPoly : (c << 1);
        t.entry[0][i] = c;
    }
    for (int k = 1; k < 4; k++) {
        for (uint32_t i = 0; i < 256; i++) {
            const uint32_t prev = t.entry[k - 1][i];
            t.entry[k][i] = (prev << 8) ^ t.entry[0][prev >> 24];
        }
    }
    return t;
}

constexpr CrcTables kTables = make_tables();
constexpr const uint32_t (&kTable)[256] = kTables.entry[0];
static_assert(kTable[1] == kPoly, "table entry 1 is the polynomial");

} // namespace

uint32_t dms_crc_update(uint32_t crc, const void *bytes, uint32_t len)
{
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    for (; len >= 4; len -= 4, p += 4) {
        // Message bytes enter the register most significant first.
        crc ^= static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
               static_cast<uint32_t>(p[2]) << 8 | p[3];
        crc = kTables.entry[3][crc >> 24] ^ kTables.entry[2][(crc >> 16) & 0xFFu] ^
              kTables.entry[1][(crc >> 8) & 0xFFu] ^ kTables.entry[0][crc & 0xFFu];
    }
    for (; len > 0; len--, p++)
        crc = kTable[(crc >> 24) ^ *p] ^ (crc << 8);
    return crc;
}

uint32_t dms_crc_zeros(uint32_t crc, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++)
        crc = kTable[crc >> 24] ^ (crc << 8);
    return crc;
}

extern "C" uint32_t dms_crc32(const void *bytes, uint32_t len)
{
    return ~dms_crc_update(kCrcInit, bytes, len);
}
