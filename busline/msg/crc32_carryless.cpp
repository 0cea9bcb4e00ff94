// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The message CRC on x86-64 cores with carry-less multiplication: sixteen
// bytes at a time are folded into a 128-bit remainder that has the same CRC
// as the bytes so far, two multiplications per block. The tables finish the
// remainder and any tail; other cores use the tables alone.
#include "busline/msg/msg_internal.h"

#if defined(__x86_64__)

#include <cpuid.h>
#include <immintrin.h>

namespace {

// The register is a polynomial, x^31 at the top; a 128-bit lane holds a
// polynomial with x^i at bit i. Loaded message bytes come first-byte-on-top
// after reversing all sixteen.
__attribute__((target("ssse3"))) __m128i load_block(const uint8_t *p)
{
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), reverse);
}

// X times x^128 (or x^512), still congruent modulo the generator: the high
// half times x^192 (x^576), the low half times x^128 (x^512), each power
// reduced to 32 bits.
__attribute__((target("pclmul"))) __m128i fold(__m128i x, __m128i powers)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(x, powers, 0x11), _mm_clmulepi64_si128(x, powers, 0x00));
}

} // namespace

bool busline::carryless_available()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    return (ecx & bit_PCLMUL) != 0 && (ecx & bit_SSSE3) != 0;
}

__attribute__((target("pclmul,ssse3"))) void busline::fold_blocks(uint32_t crc, const uint8_t *p, uint32_t blocks,
                                                                  const FoldPowers &powers, uint8_t out[16])
{
    const __m128i by_one = _mm_set_epi64x(powers.x192, powers.x128);
    const __m128i by_four = _mm_set_epi64x(powers.x576, powers.x512);
    // The register enters as the top 32 bits of the first block.
    __m128i x = _mm_xor_si128(load_block(p), _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
    uint32_t done = 1;
    // Four remainders side by side, each over every fourth block, so the
    // multiplications do not wait for each other; then joined in order.
    if (blocks >= 8) {
        __m128i lane[4] = {x, load_block(p + 16), load_block(p + 32), load_block(p + 48)};
        for (done = 4; done + 4 <= blocks; done += 4) {
            for (int k = 0; k < 4; k++)
                lane[k] = _mm_xor_si128(fold(lane[k], by_four), load_block(p + 16 * static_cast<size_t>(done + k)));
        }
        x = lane[0];
        for (int k = 1; k < 4; k++)
            x = _mm_xor_si128(fold(x, by_one), lane[k]);
    }
    for (; done < blocks; done++)
        x = _mm_xor_si128(fold(x, by_one), load_block(p + 16 * static_cast<size_t>(done)));
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(x, reverse));
}

#else

bool busline::carryless_available()
{
    return false;
}

void busline::fold_blocks(uint32_t, const uint8_t *, uint32_t, const FoldPowers &, uint8_t *) {}

#endif
