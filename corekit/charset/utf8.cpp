// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Single UTF-8 sequences and the UTF-8 string helpers: counting characters
// and cutting a string without splitting one.
#include <string.h>

#include "corekit/charset/charset.h"
#include "corekit/charset/charset_internal.h"

using namespace corekit::charset_detail;

extern "C" int charsetUTF8StringLen(const char *str)
{
    if (str == nullptr)
        return 0;
    const uint8_t *s = reinterpret_cast<const uint8_t *>(str);
    size_t left = strlen(str);
    if (left > 2 && starts_with_bom(s)) {
        s += 3;
        left -= 3;
    }
    int count = 0;
    while (left > 0) {
        const int length = utf8_length(*s);
        if (length == 0 || static_cast<size_t>(length) > left)
            break;
        count++;
        s += length;
        left -= static_cast<size_t>(length);
    }
    return count;
}

extern "C" int charsetUTF8ToUCS2(unsigned char *dst, const char *src)
{
    const uint8_t *s = reinterpret_cast<const uint8_t *>(src);
    const int length = utf8_length(s[0]);
    store_unit(dst, decode_utf8_sequence(s, length));
    return utf8_sequence_bytes(length);
}

extern "C" int charsetUCS2ToUTF8(char *dst, uint16_t unit)
{
    constexpr int kLongest = 3;
    return encode_utf8(reinterpret_cast<uint8_t *>(dst), kLongest, unit);
}

extern "C" unsigned int utf8_truncate(char *str, unsigned int max_len)
{
    if (str == nullptr)
        return 0;
    size_t scan = static_cast<size_t>(max_len) + 1;
    if (scan == 0)
        scan = SIZE_MAX; // max_len is the largest size_t: no limit
    const size_t length = strnlen(str, scan);
    if (length <= max_len)
        return static_cast<unsigned int>(length);

    // Back from the first byte that would be cut over continuation bytes to
    // the lead byte of the character they belong to; six bytes at most.
    uint8_t *s = reinterpret_cast<uint8_t *>(str);
    constexpr unsigned int kMaxLookBack = 6;
    for (unsigned int examined = 0; examined < kMaxLookBack; examined++) {
        const unsigned int at = max_len - examined;
        if (!is_continuation(s[at])) {
            if (s[at] > 0xFD)
                break; // not a lead byte at all
            s[at] = 0;
            return at;
        }
        if (at == 0)
            break;
    }
    s[max_len] = 0;
    return max_len;
}
