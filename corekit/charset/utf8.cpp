// UTF-8 <-> UCS-2 and the UTF-8 string helpers. Inputs are read only within
// the lengths the caller gives (or up to the zero byte of a string).
#include <string.h>

#include "corekit/charset/charset.h"
#include "corekit/charset/charset_internal.h"

using namespace corekit::charset_detail;

namespace {

// Unit of the UTF-8 sequence of the given length at s. A zero byte where a
// continuation byte belongs gives the replacement (and stops the read, so a
// zero-terminated text is never read past its end).
uint16_t decode_sequence(const uint8_t *s, int length)
{
    switch (length) {
    case 1:
        return s[0];
    case 2:
        if (s[1] == 0)
            return kReplacement;
        return static_cast<uint16_t>((s[0] & 0x1F) << 6 | (s[1] ^ 0x80));
    case 3:
        if (s[1] == 0 || s[2] == 0)
            return kReplacement;
        return static_cast<uint16_t>(s[0] << 12 | (s[1] ^ 0x80) << 6 | (s[2] ^ 0x80));
    default:
        return kReplacement;  // continuation byte or four-byte sequence
    }
}

// Input bytes a sequence stands for: a stray continuation byte is one.
int sequence_bytes(int length)
{
    return length == 0 ? 1 : length;
}

// The one sequence that really encodes U+FFFF, which survives at the end.
bool is_encoded_ffff(const uint8_t *s, int bytes)
{
    return bytes == 3 && s[0] == 0xEF && s[1] == 0xBF && s[2] == 0xBF;
}

int utf8_bytes_of(uint16_t unit)
{
    if (unit <= 0x7F)
        return 1;
    return unit <= 0x7FF ? 2 : 3;
}

} // namespace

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
    store_unit(dst, decode_sequence(s, length));
    return sequence_bytes(length);
}

extern "C" int charsetUCS2ToUTF8(char *dst, uint16_t unit)
{
    unsigned char *d = reinterpret_cast<unsigned char *>(dst);
    switch (utf8_bytes_of(unit)) {
    case 1:
        d[0] = static_cast<unsigned char>(unit);
        return 1;
    case 2:
        d[0] = static_cast<unsigned char>(0xC0 | unit >> 6);
        d[1] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
        return 2;
    default:
        d[0] = static_cast<unsigned char>(0xE0 | unit >> 12);
        d[1] = static_cast<unsigned char>(0x80 | (unit >> 6 & 0x3F));
        d[2] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
        return 3;
    }
}

extern "C" int charsetUTF8ToUCS2String(unsigned char *dst, int dst_size, const char *src, int src_len)
{
    if (dst == nullptr || src == nullptr)
        return 0;
    const uint8_t *in = reinterpret_cast<const uint8_t *>(src);
    if (src_len > 2 && starts_with_bom(in)) {
        in += 3;
        src_len -= 3;
    }
    dst_size -= dst_size % 2;
    if (dst_size < 2)
        return 0;

    const int unit_room = dst_size - 2;  // the terminator's place stays free
    int out = 0;
    int pos = 0;
    while (pos < src_len && in[pos] != 0 && out < unit_room) {
        const int length = utf8_length(in[pos]);
        const int bytes = sequence_bytes(length);
        // A sequence cut short by the end of the input is never read past
        // the input; like a replacement that ends it, it is dropped.
        if (pos + bytes > src_len)
            break;
        const uint16_t unit = decode_sequence(in + pos, length);
        if (pos + bytes == src_len && unit == kReplacement && !is_encoded_ffff(in + pos, bytes))
            break;
        store_unit(dst + out, unit);
        out += 2;
        pos += bytes;
    }
    store_unit(dst + out, 0);
    return out + 2;
}

extern "C" int charsetUCS2ToUTF8String(char *dst, int dst_size, const unsigned char *src, int src_len)
{
    if (dst == nullptr || src == nullptr || dst_size < 1)
        return 0;
    int pos = 0;
    // Whole units only: an odd last byte of the input is not half a unit.
    for (int consumed = 0; consumed + 2 <= src_len; consumed += 2) {
        const uint16_t unit = load_unit(src + consumed);
        if (unit == 0)
            break;
        if (pos + utf8_bytes_of(unit) >= dst_size)
            break;  // one byte stays free for the zero byte
        pos += charsetUCS2ToUTF8(dst + pos, unit);
    }
    dst[pos] = 0;
    return pos + 1;
}

extern "C" unsigned int utf8_truncate(char *str, unsigned int max_len)
{
    if (str == nullptr)
        return 0;
    size_t scan = static_cast<size_t>(max_len) + 1;
    if (scan == 0)
        scan = SIZE_MAX;  // max_len is the largest size_t: no limit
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
                break;  // not a lead byte at all
            s[at] = 0;
            return at;
        }
        if (at == 0)
            break;
    }
    s[max_len] = 0;
    return max_len;
}
