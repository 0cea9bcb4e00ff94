// CRC of a bus message: CRC-32/BZIP2 with a table built at compile time, so
// no thread can ever see it half-built.
#include "busline/msg/msg_internal.h"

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

// The CRC register is a polynomial over GF(2) modulo the generator, top bit
// the x^31 term. Feeding a zero byte multiplies it by x^8.
constexpr uint32_t mul_mod(uint32_t a, uint32_t b)
{
    uint32_t product = 0;
    for (int bit = 31; bit >= 0; bit--) {
        product = (product << 1) ^ (kPoly & (0u - (product >> 31)));
        product ^= a & (0u - ((b >> bit) & 1u));
    }
    return product;
}

// x^(8n) mod the generator for n zero bytes, as n = 256 * high + low.
struct ShiftTables {
    uint32_t low[256];   // n = 0 .. 255
    uint32_t high[33];   // n = 0, 256, .. 8192
};

constexpr ShiftTables make_shift_tables()
{
    ShiftTables t{};
    uint32_t power = 1;
    for (int n = 0; n < 256; n++) {
        t.low[n] = power;
        power = mul_mod(power, 0x100u);  // one more byte: times x^8
    }
    const uint32_t block = power;  // x^(8 * 256)
    power = 1;
    for (int h = 0; h < 33; h++) {
        t.high[h] = power;
        power = mul_mod(power, block);
    }
    return t;
}

constexpr ShiftTables kShift = make_shift_tables();
static_assert(kShift.low[4] == kPoly, "x^32 is the generator's low word");

} // namespace

uint32_t busline::crc_update(uint32_t crc, const void *bytes, uint32_t len)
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

uint32_t busline::crc_zeros(uint32_t crc, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++)
        crc = kTable[crc >> 24] ^ (crc << 8);
    return crc;
}

uint32_t busline::crc_zero_shift(uint32_t count)
{
    return mul_mod(kShift.high[count >> 8], kShift.low[count & 0xFFu]);
}

uint32_t busline::crc_apply_shift(uint32_t crc, uint32_t shift)
{
    return mul_mod(crc, shift);
}

extern "C" uint32_t dms_crc32(const void *bytes, uint32_t len)
{
    return ~busline::crc_update(busline::kCrcInit, bytes, len);
}
