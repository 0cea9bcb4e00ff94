// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// CRC of a bus message: CRC-32/BZIP2 with tables built at compile time, so
// no thread can ever see them half-built.
#include "busline/msg/msg_internal.h"

#include <string.h>

namespace {

constexpr uint32_t kPoly = 0x04C11DB7u;

// The register is kept byte-swapped while bytes go through it: the first
// byte of a little-endian word then meets the register's low byte, so a
// word is XORed in whole, and a byte's update is s = T[(s ^ b) & 0xFF] ^
// (s >> 8), with no byte swap per word (ARMv5 has no byte-reverse
// instruction). The tables hold their entries swapped to match.
//
// byte is the classic byte table: i shifted into the top byte, then eight
// shifts, XOR-ing the polynomial after each one that pushes out a set bit.
// Messages are taken two words at a time by two registers side by side
// (braiding): one takes the first word of every 8-byte block, the other the
// second, and each advances its word over the whole block, eight bytes, in
// one step of four lookups: byte j of a word goes through braid[3 - j],
// which holds a byte advanced over 8 - j bytes. The last block joins them
// word by word in sequence (the CRC is linear: each word then stands as far
// from the end as it does in the message).
//
// On the board (ARMv5, no carry-less multiplication) every message CRC
// runs here. The ARM926 is in order: the two registers' lookups do not wait
// for each other, so one's masking and XORs run while the other's table
// load completes. Both registers, the four table bases, the mask, the
// pointer and the end fit the core's registers, where three registers or a
// second pointer (two lanes over two halves of the message) spill to the
// stack. Eight tables (slicing by 8) would take another 4 KiB of flash for
// no fewer instructions per byte. x86-64 folds long messages with
// carry-less multiplication (crc32_carryless.cpp) and uses these tables for
// short ones and the tail.
constexpr int kBraidTables = 4;
constexpr uint32_t kBlock = 8; // bytes each step of the two registers takes

struct CrcTables {
    uint32_t byte[256];
    uint32_t braid[kBraidTables][256];
};

constexpr CrcTables make_tables()
{
    // advanced[k][i]: byte i advanced over k + 1 bytes.
    constexpr int kSteps = 4 + kBraidTables;
    uint32_t advanced[kSteps][256] = {};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i << 24;
        for (int bit = 0; bit < 8; bit++)
            c = (c & 0x80000000u) ? (c << 1) ^ kPoly : (c << 1);
        advanced[0][i] = c;
    }
    for (int k = 1; k < kSteps; k++) {
        for (uint32_t i = 0; i < 256; i++) {
            const uint32_t prev = advanced[k - 1][i];
            advanced[k][i] = (prev << 8) ^ advanced[0][prev >> 24];
        }
    }
    CrcTables t{};
    for (uint32_t i = 0; i < 256; i++) {
        t.byte[i] = __builtin_bswap32(advanced[0][i]);
        for (int k = 0; k < kBraidTables; k++)
            t.braid[k][i] = __builtin_bswap32(advanced[4 + k][i]);
    }
    return t;
}

constexpr CrcTables kTables = make_tables();
static_assert(__builtin_bswap32(kTables.byte[1]) == kPoly, "table entry 1 is the polynomial");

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
    return kTables.byte[(s ^ b) & 0xFFu] ^ (s >> 8);
}

// A word through the register, one byte at a time (only the last block of
// a message goes this way).
__attribute__((always_inline)) inline uint32_t swapped_word_bytewise(uint32_t s, uint32_t word)
{
    s ^= word;
    for (int i = 0; i < 4; i++)
        s = swapped_byte(s, 0);
    return s;
}

// The byte offset of a table entry: an index byte times 4.
constexpr uint32_t kEntryOffsetMask = 0xFFu << 2;

// The braid table entry for the byte of word at Shift: shifted to an offset
// and masked in one step. mask is kEntryOffsetMask held in a register (see
// entry_offset_mask), so on ARM the shift folds into the AND (one
// instruction) instead of a shift and an AND with an immediate.
template <int Table, int Shift>
__attribute__((always_inline)) inline uint32_t lookup(uint32_t word, uint32_t mask)
{
    const uint32_t offset = Shift >= 2 ? (word >> (Shift - 2)) & mask : (word << 2) & mask;
    const auto *base = reinterpret_cast<const char *>(kTables.braid[Table]);
    // A multiple of 4 into the table: an aligned word.
    return *static_cast<const uint32_t *>(__builtin_assume_aligned(base + offset, 4));
}

// One register's step: its word advanced over a whole block.
__attribute__((always_inline)) inline uint32_t braid_word(uint32_t s, uint32_t word, uint32_t mask)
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

// Powers of x^8 modulo the generator, for advancing a register over count
// zero bytes: low[n] for n bytes (n below 16), of_bit[k] for 16 * 2^k
// bytes. count's low digit and each higher set bit then cost one
// multiplication: one or two for most messages' counts.
constexpr int kLowCounts = 16;
constexpr int kBitPowers = 16;

struct ZeroPowers {
    uint32_t low[kLowCounts];
    uint32_t of_bit[kBitPowers];
};

constexpr ZeroPowers make_zero_powers()
{
    ZeroPowers t{};
    uint32_t power = 1;
    for (uint32_t &p : t.low) {
        p = power;
        power = mul_mod(power, 0x100u); // one more byte: times x^8
    }
    for (uint32_t &p : t.of_bit) {
        p = power;
        power = mul_mod(power, power);
    }
    return t;
}

constexpr ZeroPowers kZeroPowers = make_zero_powers();

// x^(8 * 16 * 2^k): from the table, or past it (counts of a megabyte and
// more) by squaring its last entry.
constexpr uint32_t power_of_bit(int k)
{
    uint32_t power = kZeroPowers.of_bit[k < kBitPowers ? k : kBitPowers - 1];
    for (int i = kBitPowers - 1; i < k; i++)
        power = mul_mod(power, power);
    return power;
}

constexpr uint32_t zero_power(uint32_t count)
{
    uint32_t power = kZeroPowers.low[count % kLowCounts];
    bool found = count % kLowCounts != 0; // power is still 1 until found
    count /= kLowCounts;
    for (int k = 0; count != 0; k++, count >>= 1) {
        if ((count & 1u) == 0)
            continue;
        power = found ? mul_mod(power, power_of_bit(k)) : power_of_bit(k);
        found = true;
    }
    return power;
}
static_assert(zero_power(4) == kPoly, "x^32 is the generator's low word");

// Blocks the loop below takes per turn: fewer compares and branches per
// byte, in a loop that still fits the instruction cache many times over.
constexpr uint32_t kBlocksPerTurn = 4;

} // namespace

// Every message's CRC on the board runs here, and the board's build is the
// one for size: this function alone is optimised for speed (at -Os, under
// qemu-arm -cpu arm926, long messages take a tenth longer and short ones
// half again as long).
#if defined(__GNUC__) && !defined(__clang__)
#define CRC_HOT_PATH __attribute__((optimize("O2")))
#else
#define CRC_HOT_PATH
#endif

CRC_HOT_PATH uint32_t busline::crc_update_tables(uint32_t crc, const void *bytes, uint32_t len)
{
    uint32_t s = __builtin_bswap32(crc);
    const auto *p = static_cast<const uint8_t *>(bytes);
    for (; len > 0 && (reinterpret_cast<uintptr_t>(p) & kWordAlignMask) != 0; len--, p++)
        s = swapped_byte(s, *p);
    if (len >= 2 * kBlock) {
        const uint32_t mask = entry_offset_mask();
        const uint8_t *last = p + static_cast<size_t>(len / kBlock - 1) * kBlock;
        uint32_t first = s;
        uint32_t second = 0;
        // The blocks before the last, a multiple of kBlocksPerTurn after these.
        for (uint32_t lead = (len / kBlock - 1) % kBlocksPerTurn; lead > 0; lead--, p += kBlock) {
            first = braid_word(first, load_word(p), mask);
            second = braid_word(second, load_word(p + 4), mask);
        }
        for (; p != last; p += size_t{kBlocksPerTurn} * kBlock) {
#pragma GCC unroll 4
            for (size_t k = 0; k < kBlocksPerTurn; k++) {
                const uint8_t *block = p + k * kBlock;
                first = braid_word(first, load_word(block), mask);
                second = braid_word(second, load_word(block + 4), mask);
            }
        }
        s = swapped_word_bytewise(first, load_word(p));
        s = swapped_word_bytewise(s, second ^ load_word(p + 4));
        p += kBlock;
        len %= kBlock;
    }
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
        constexpr FoldPowers powers = {zero_power(16), zero_power(24), zero_power(64), zero_power(72)};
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
    return sizeof kTables + sizeof kZeroPowers;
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
    return zero_power(count);
}

uint32_t busline::crc_apply_shift(uint32_t crc, uint32_t shift)
{
    return mul_mod(crc, shift);
}

extern "C" uint32_t dms_crc32(const void *bytes, uint32_t len)
{
    return ~busline::crc_update(busline::kCrcInit, bytes, len);
}
