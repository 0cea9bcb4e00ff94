// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Arbitrary bytes into every character-set converter. Input and output sit
// in heap blocks of exactly their sizes, so any access outside them is
// caught; results must describe what was written.
//
// Input: one byte choosing the converter, two bytes of output size (low
// first), then the text to convert.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "corekit/charset/charset.h"
#include "fuzz/fuzz_check.h"

namespace {

// A heap copy of size bytes of data followed by pad zero bytes.
unsigned char *exact_copy(const uint8_t *data, size_t size, size_t pad)
{
    unsigned char *copy = static_cast<unsigned char *>(malloc(size + pad ? size + pad : 1));
    memcpy(copy, data, size);
    memset(copy + size, 0, pad);
    return copy;
}

// A UCS-2 result of n bytes ends in its zero unit.
void check_ucs2_result(const unsigned char *dst, int dst_size, int n)
{
    fuzz_check(n >= 0 && n <= dst_size && n % 2 == 0);
    if (n > 0)
        fuzz_check(dst[n - 2] == 0 && dst[n - 1] == 0);
}

// A byte-text result of n bytes ends in its zero byte.
void check_text_result(const char *dst, int dst_size, int n)
{
    fuzz_check(n >= 0 && n <= dst_size);
    if (n > 0)
        fuzz_check(dst[n - 1] == '\0');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const int which = data[0] % 8;
    const int dst_size = data[1] | data[2] << 8;
    data += 3;
    size -= 3;
    const int src_len = static_cast<int>(size);
    unsigned char *dst = static_cast<unsigned char *>(malloc(dst_size ? dst_size : 1));
    char *dst_text = reinterpret_cast<char *>(dst);

    switch (which) {
    case 0: {
        unsigned char *src = exact_copy(data, size, 0);
        check_ucs2_result(dst, dst_size,
                          charsetUTF8ToUCS2String(dst, dst_size, reinterpret_cast<char *>(src), src_len));
        free(src);
        break;
    }
    case 1: {
        unsigned char *src = exact_copy(data, size, 0);
        check_text_result(dst_text, dst_size, charsetUCS2ToUTF8String(dst_text, dst_size, src, src_len));
        free(src);
        break;
    }
    case 2: {
        unsigned char *src = exact_copy(data, size, 0);
        check_ucs2_result(dst, dst_size,
                          charsetGB2312ToUCS2String(dst, dst_size, reinterpret_cast<char *>(src), src_len));
        free(src);
        break;
    }
    case 3: {
        // Zero-terminated UCS-2: whole units, then the zero unit.
        unsigned char *src = exact_copy(data, size & ~static_cast<size_t>(1), 2);
        check_text_result(dst_text, dst_size, charsetUCS2ToGB2312String(dst_text, dst_size, src));
        free(src);
        break;
    }
    case 4: {
        unsigned char *src = exact_copy(data, size, 0);
        const int n = charsetUTF8ToGB2312String(dst_text, dst_size, reinterpret_cast<char *>(src), src_len);
        check_text_result(dst_text, dst_size, n);
        // The same as its two stages through a 256-byte UCS-2 buffer.
        unsigned char staged[256] = {};
        char *again = static_cast<char *>(malloc(dst_size ? dst_size : 1));
        int m = 0;
        if (static_cast<int16_t>(charsetUTF8ToUCS2String(staged, 256, reinterpret_cast<char *>(src), src_len)) > 0)
            m = charsetUCS2ToGB2312String(again, dst_size, staged);
        fuzz_check(m == n && memcmp(again, dst_text, static_cast<size_t>(n)) == 0);
        free(again);
        free(src);
        break;
    }
    case 5: {
        unsigned char *src = exact_copy(data, size, 0);
        const int n = charsetGB2312ToUTF8String(dst_text, dst_size, reinterpret_cast<char *>(src), src_len);
        check_text_result(dst_text, dst_size, n);
        unsigned char staged[256] = {};
        char *again = static_cast<char *>(malloc(dst_size ? dst_size : 1));
        int m = 0;
        const int16_t staged_size = charsetGB2312ToUCS2String(staged, 256, reinterpret_cast<char *>(src), src_len);
        if (staged_size > 0)
            m = charsetUCS2ToUTF8String(again, dst_size, staged, staged_size);
        fuzz_check(m == n && memcmp(again, dst_text, static_cast<size_t>(n)) == 0);
        free(again);
        free(src);
        break;
    }
    case 6: {
        // One sequence of a zero-terminated text.
        unsigned char *src = exact_copy(data, size, 1);
        unsigned char unit[2];
        const int consumed = charsetUTF8ToUCS2(unit, reinterpret_cast<char *>(src));
        fuzz_check(consumed >= 1 && consumed <= 4);
        free(src);
        break;
    }
    default: {
        unsigned char *src = exact_copy(data, size, 1);
        const int count = charsetUTF8StringLen(reinterpret_cast<char *>(src));
        fuzz_check(count >= 0 && static_cast<size_t>(count) <= size);
        free(src);
        break;
    }
    }
    free(dst);
    return 0;
}
