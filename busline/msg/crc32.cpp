// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// CRC of a bus message: CRC-32/BZIP2 with tables built at compile time, so
// no thread can ever see them half-built.
#include "busline/msg/msg_internal.h"

#include <string.h>
#include <utility>

namespace {

constexpr uint32_t kPoly = 0x04C11DB7u;

// entry[0] is the classic byte table: i shifted into the top byte, then
// eight shifts, XOR-ing the polynomial after each one that pushes out a set
// bit. entry[k] advances entry[k-1] by one more zero byte, so byte j of a
// block of kSlices bytes goes through entry[kSlices - 1 - j]: the update
// takes kSlices bytes per step, and the lookups of a step do not wait for
// each other (slicing). With two halves side by side (below), 8 slices run
// as fast as 16 on a current x86 core, and their 8 KiB of tables leave
// more of a small data cache to the rest.
constexpr int kSlices = 8;
static_assert(kSlices % 4 == 0, "a block starts with one 32-bit word and ends on a byte boundary");

struct CrcTables {
    uint32_t entry[kSlices][256];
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
    for (int k = 1; k < kSlices; k++) {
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

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "words are taken apart low byte first");

// Cores that load unaligned words take a word anywhere in one load; on the
// others (ARMv5) the update first takes bytes up to a word boundary.
#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__ARM_FEATURE_UNALIGNED)
constexpr uintptr_t kWordAlignMask = 0;
#else
constexpr uintptr_t kWordAlignMask = 3;
#endif

uint32_t load_word(const uint8_t *p)
{
    uint32_t word;
    memcpy(&word, __builtin_assume_aligned(p, kWordAlignMask + 1), sizeof word);
    return word;
}

// Word k of a block (bytes 4k to 4k + 3, the first of them in its low byte)
// through the tables that advance each byte past the rest of the block.
template <int K>
uint32_t advance_word(uint32_t word)
{
    constexpr int first = kSlices - 1 - 4 * K;
    return kTables.entry[first][word & 0xFFu] ^ kTables.entry[first - 1][(word >> 8) & 0xFFu] ^
           kTables.entry[first - 2][(word >> 16) & 0xFFu] ^ kTables.entry[first - 3][word >> 24];
}

// One block: the register (first byte on top) meets its first word; words
// are loaded whole, so a byte costs one table lookup and no load of its own.
template <int... K>
uint32_t update_block(uint32_t crc, const uint8_t *p, std::integer_sequence<int, K...>)
{
    return (advance_word<K>((K == 0 ? __builtin_bswap32(crc) : 0u) ^ load_word(p + static_cast<size_t>(4 * K))) ^ ...);
}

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
    uint32_t low[256]; // n = 0 .. 255
    uint32_t high[33]; // n = 0, 256, .. 8192
};

constexpr ShiftTables make_shift_tables()
{
    ShiftTables t{};
    uint32_t power = 1;
    for (int n = 0; n < 256; n++) {
        t.low[n] = power;
        power = mul_mod(power, 0x100u); // one more byte: times x^8
    }
    const uint32_t block = power; // x^(8 * 256)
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

namespace {

// A register and the bytes it has yet to take, one block at a time.
struct Stream {
    uint32_t crc;
    const uint8_t *p;

    void take_block()
    {
        crc = update_block(crc, p, std::make_integer_sequence<int, kSlices / 4>());
        p += kSlices;
    }
};

// Messages from this length on are taken as two halves side by side: the
// halves' lookups do not wait for each other, so the core overlaps two
// blocks. The halves then join as crc(A B) = crc(A) advanced over |B| zero
// bytes, XOR crc of B from a zero register (the CRC is linear); advancing
// is one multiplication by a power from the shift tables.
constexpr uint32_t kTwoHalvesFrom = 512;
constexpr uint32_t kLongestShift = 8447;

} // namespace

uint32_t busline::crc_update_tables(uint32_t crc, const void *bytes, uint32_t len)
{
    Stream first{crc, static_cast<const uint8_t *>(bytes)};
    for (; len > 0 && (reinterpret_cast<uintptr_t>(first.p) & kWordAlignMask) != 0; len--, first.p++)
        first.crc = busline::crc_update_bytewise(first.crc, first.p, 1);
    if (len >= kTwoHalvesFrom && len / 2 <= kLongestShift) {
        const uint32_t blocks = len / (2 * kSlices);
        const uint32_t half = blocks * kSlices;
        Stream second{0, first.p + half};
        for (uint32_t i = 0; i < blocks; i++) {
            first.take_block();
            second.take_block();
        }
        first.crc = busline::crc_apply_shift(first.crc, busline::crc_zero_shift(half)) ^ second.crc;
        first.p = second.p;
        len -= 2 * half;
    }
    for (; len >= kSlices; len -= kSlices)
        first.take_block();
    return busline::crc_update_bytewise(first.crc, first.p, len);
}

namespace {

// Below this length the tables are as quick as folding.
constexpr uint32_t kFoldFrom = 256;

bool fold_available()
{
    // 0 not known yet, 1 no, 2 yes; every thread finds the same.
    static int known = 0;
    int state = __atomic_load_n(&known, __ATOMIC_RELAXED);
    if (state == 0) {
        state = busline::carryless_available() ? 2 : 1;
        __atomic_store_n(&known, state, __ATOMIC_RELAXED);
    }
    return state == 2;
}

} // namespace

uint32_t busline::crc_update(uint32_t crc, const void *bytes, uint32_t len)
{
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    if (len >= kFoldFrom && fold_available()) {
        uint8_t rest[16];
        const uint32_t blocks = len / 16;
        constexpr FoldPowers powers = {kShift.low[16], kShift.low[24], kShift.low[64], kShift.low[72]};
        fold_blocks(crc, p, blocks, powers, rest);
        crc = crc_update_tables(0, rest, sizeof rest);
        p += static_cast<size_t>(blocks) * 16;
        len -= blocks * 16;
    }
    return crc_update_tables(crc, p, len);
}

uint32_t busline::crc_update_bytewise(uint32_t crc, const void *bytes, uint32_t len)
{
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    for (; len > 0; len--, p++)
        crc = kTable[(crc >> 24) ^ *p] ^ (crc << 8);
    return crc;
}

size_t busline::crc_table_bytes()
{
    return sizeof kTables;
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
