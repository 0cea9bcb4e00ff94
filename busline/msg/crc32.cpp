// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// CRC of a bus message: CRC-32/BZIP2 with tables built at compile time, so
// no thread can ever see them half-built.
#include "busline/msg/msg_internal.h"

#include <string.h>
#include <utility>

namespace {

constexpr uint32_t kPoly = 0x04C11DB7u;

// The register is kept byte-swapped while bytes go through it: the first
// byte of a little-endian word then meets the register's low byte, so a
// word is XORed in whole, and a byte's update is s = T[(s ^ b) & 0xFF] ^
// (s >> 8), with no byte swap per word (ARMv5 has no byte-reverse
// instruction). The tables hold their entries swapped to match.
//
// entry[0] is the classic byte table: i shifted into the top byte, then
// eight shifts, XOR-ing the polynomial after each one that pushes out a set
// bit. entry[k] advances entry[k-1] by one more zero byte, so byte j of a
// word goes through entry[3 - j]: the update takes a word per step, and the
// four lookups of a step do not wait for each other (slicing by 4).
//
// On the board (ARMv5, no carry-less multiplication) every message CRC
// runs here. Four tables, 4 KiB, are its fastest choice there: each lookup
// is a mask and a load with a shifted index, and eight tables would cost
// more registers than the core has, and another 4 KiB of flash. x86-64
// folds long messages with carry-less multiplication (crc32_carryless.cpp)
// and uses these tables for short ones and the tail.
constexpr int kSlices = 4;

struct CrcTables {
    uint32_t entry[kSlices][256];
};

constexpr CrcTables make_tables()
{
    uint32_t classic[kSlices][256] = {};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i << 24;
        for (int bit = 0; bit < 8; bit++)
            c = (c & 0x80000000u) ? (c << 1) ^ kPoly : (c << 1);
        classic[0][i] = c;
    }
    for (int k = 1; k < kSlices; k++) {
        for (uint32_t i = 0; i < 256; i++) {
            const uint32_t prev = classic[k - 1][i];
            classic[k][i] = (prev << 8) ^ classic[0][prev >> 24];
        }
    }
    CrcTables t{};
    for (int k = 0; k < kSlices; k++) {
        for (uint32_t i = 0; i < 256; i++)
            t.entry[k][i] = __builtin_bswap32(classic[k][i]);
    }
    return t;
}

constexpr CrcTables kTables = make_tables();
constexpr const uint32_t (&kTable)[256] = kTables.entry[0];
static_assert(__builtin_bswap32(kTable[1]) == kPoly, "table entry 1 is the polynomial");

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

__attribute__((always_inline)) inline uint32_t swapped_byte(uint32_t s, uint8_t b)
{
    return kTable[(s ^ b) & 0xFFu] ^ (s >> 8);
}

// The byte offset of a table entry: an index byte times 4.
constexpr uint32_t kEntryOffsetMask = 0xFFu << 2;

// The table entry for the byte of word at Shift: shifted to an offset and
// masked in one step. mask is kEntryOffsetMask held in a register (see
// entry_offset_mask), so on ARM the shift folds into the AND (one
// instruction) instead of a shift and an AND with an immediate.
template <int Table, int Shift>
__attribute__((always_inline)) inline uint32_t lookup(uint32_t word, uint32_t mask)
{
    const uint32_t offset = Shift >= 2 ? (word >> (Shift - 2)) & mask : (word << 2) & mask;
    const auto *base = reinterpret_cast<const char *>(kTables.entry[Table]);
    // A multiple of 4 into the table: an aligned word.
    return *static_cast<const uint32_t *>(__builtin_assume_aligned(base + offset, 4));
}

__attribute__((always_inline)) inline uint32_t swapped_word(uint32_t s, uint32_t word, uint32_t mask)
{
    const uint32_t x = s ^ word;
    return lookup<3, 0>(x, mask) ^ lookup<2, 8>(x, mask) ^ lookup<1, 16>(x, mask) ^ lookup<0, 24>(x, mask);
}

// kEntryOffsetMask, opaque to the compiler so that it stays in a register.
__attribute__((always_inline)) inline uint32_t entry_offset_mask()
{
    uint32_t mask = kEntryOffsetMask;
    __asm__("" : "+r"(mask));
    return mask;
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

// A block: two words, the unit the loops below take.
constexpr uint32_t kBlock = 8;

__attribute__((always_inline)) inline uint32_t swapped_block(uint32_t s, const uint8_t *p, uint32_t mask)
{
    s = swapped_word(s, load_word(p), mask);
    return swapped_word(s, load_word(p + 4), mask);
}

// Each lookup waits for the register the one before it made: one register
// runs at the latency of a load, XOR and shift per word. Messages from
// kLanesFrom bytes on are therefore cut into kLanes stretches of equal
// length, whose registers run side by side, so the core overlaps their
// lookups; then they join as crc(A B) = crc(A) advanced over |B| zero
// bytes, XOR crc of B from a zero register (the CRC is linear), advancing
// being one multiplication by a power from the shift tables. Under
// qemu-arm -cpu arm926 two lanes take 0.67 of the time of one; three or
// more run out of the core's registers and are slower again.
constexpr uint32_t kLanes = 2;
constexpr uint32_t kLanesFrom = 512;
constexpr uint32_t kLongestShift = 8447;

template <size_t... K>
__attribute__((always_inline)) inline void take_lanes(uint32_t (&s)[sizeof...(K)], const uint8_t *p, uint32_t stride,
                                                      uint32_t blocks, uint32_t mask, std::index_sequence<K...>)
{
    for (uint32_t i = 0; i < blocks; i++, p += kBlock)
        ((s[K] = swapped_block(s[K], p + K * stride, mask)), ...);
}

} // namespace

// Every message's CRC on the board runs here, and the board's build is the
// one for size: this function alone is optimised for speed (at -Os the
// lanes' loop keeps its counter on the stack and takes twice the time).
#if defined(__GNUC__) && !defined(__clang__)
#define CRC_HOT_PATH __attribute__((optimize("O2")))
#else
#define CRC_HOT_PATH
#endif

CRC_HOT_PATH uint32_t busline::crc_update_tables(uint32_t crc, const void *bytes, uint32_t len)
{
    const uint32_t mask = entry_offset_mask();
    uint32_t s = __builtin_bswap32(crc);
    const auto *p = static_cast<const uint8_t *>(bytes);
    for (; len > 0 && (reinterpret_cast<uintptr_t>(p) & kWordAlignMask) != 0; len--, p++)
        s = swapped_byte(s, *p);
    const uint32_t blocks = len / (kLanes * kBlock);
    const uint32_t stride = blocks * kBlock;
    if (len >= kLanesFrom && stride <= kLongestShift) {
        uint32_t lane[kLanes] = {s};
        take_lanes(lane, p, stride, blocks, mask, std::make_index_sequence<kLanes>());
        const uint32_t shift = busline::crc_zero_shift(stride);
        uint32_t joined = __builtin_bswap32(lane[0]);
        for (uint32_t k = 1; k < kLanes; k++)
            joined = busline::crc_apply_shift(joined, shift) ^ __builtin_bswap32(lane[k]);
        s = __builtin_bswap32(joined);
        p += static_cast<size_t>(kLanes) * stride;
        len -= kLanes * stride;
    }
    for (; len >= kBlock; len -= kBlock, p += kBlock)
        s = swapped_block(s, p, mask);
    for (; len > 0; len--, p++)
        s = swapped_byte(s, *p);
    return __builtin_bswap32(s);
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
    uint32_t s = __builtin_bswap32(crc);
    for (; len > 0; len--, p++)
        s = swapped_byte(s, *p);
    return __builtin_bswap32(s);
}

size_t busline::crc_table_bytes()
{
    return sizeof kTables + sizeof kShift;
}

uint32_t busline::crc_zeros(uint32_t crc, uint32_t count)
{
    uint32_t s = __builtin_bswap32(crc);
    for (uint32_t i = 0; i < count; i++)
        s = swapped_byte(s, 0);
    return __builtin_bswap32(s);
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
