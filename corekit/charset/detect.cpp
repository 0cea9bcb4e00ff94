// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Guessing whether bytes are UTF-8 or GB2312. Every probe is bounded by the
// count of bytes the caller says follow it.
#include "corekit/charset/charset.h"
#include "corekit/charset/charset_internal.h"

using namespace corekit::charset_detail;

namespace {

// Classifies bytes as UTF-8 or GB2312 by their patterns, without converting them. The
// single-character probes return the length of the sequence at a pointer, or 0. The whole-text
// checks walk a buffer with those probes and move one byte past a mismatch. A byte order mark
// settles either answer at once when len exceeds 3.
bool is_gb2312_lead(uint8_t byte)
{
    return (byte >= 0xA1 && byte <= 0xA9) || (byte >= 0xB0 && byte <= kLastLead);
}

bool is_gb2312_trail(uint8_t byte)
{
    return byte >= kFirstTrail && byte <= kLastTrail;
}

} // namespace

extern "C" int isUTF8Byte(const char *p, int rest)
{
    if (p == nullptr || rest <= 0)
        return 0;
    const uint8_t *s = reinterpret_cast<const uint8_t *>(p);
    const uint8_t lead = s[0];
    if (lead <= 0x7E)
        return 1;
    if (lead >= 0xC0 && lead <= 0xDF) {
        if (!is_continuation(s[1]))
            return 0;
        // XOR with 0x80 strips the continuation marker. C1 BF gives 0x7F and is refused, C2 80
        // gives 0x80 and passes.
        const unsigned code_point = (lead & 0x1Fu) << 6 | (s[1] ^ 0x80u);
        return code_point >= 0x80 ? 2 : 0; // shorter forms are overlong
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (rest < 2 || !is_continuation(s[1]) || !is_continuation(s[2]))
            return 0;
        // The cast drops the lead's marker bits, which the shift moves above bit 15: E4 B8 AD
        // gives 0x4E2D.
        const uint16_t code_point = static_cast<uint16_t>(lead << 12 | (s[1] ^ 0x80) << 6 | (s[2] ^ 0x80));
        return code_point > 0x7FF ? 3 : 0;
    }
    return 0;
}

extern "C" int isUTF8Bytes(const char *p, int len)
{
    if (p == nullptr || len < 2)
        return 0;
    if (len > 3 && starts_with_bom(reinterpret_cast<const uint8_t *>(p)))
        return 1;
    int covered = 0;
    for (int pos = 0; pos < len;) {
        // The count excludes the byte at pos, so it is 0 at the last byte, which therefore adds
        // nothing to covered.
        const int n = isUTF8Byte(p + pos, len - 1 - pos);
        covered += n;
        pos += n > 0 ? n : 1;
    }
    // ASCII counts too, so plain ASCII text passes. With len 8 at least three bytes must be
    // covered.
    return covered > len / 4 ? 1 : 0;
}

extern "C" int isGB2312Byte(const char *p, int rest)
{
    if (p == nullptr || rest <= 0)
        return 0;
    const uint8_t *s = reinterpret_cast<const uint8_t *>(p);
    return is_gb2312_lead(s[0]) && is_gb2312_trail(s[1]) ? 2 : 0;
}

extern "C" int isGB2312Bytes(const char *p, int len)
{
    if (p == nullptr || len < 2)
        return 0;
    const uint8_t *s = reinterpret_cast<const uint8_t *>(p);
    if (len > 3 && starts_with_bom(s))
        return 0;
    // Stays false for pure ASCII, which is therefore not reported as GB2312.
    bool found_code = false;
    for (int pos = 0; pos < len;) {
        if (s[pos] <= 0x7E) {
            pos++;
            continue;
        }
        const int rest = len - 1 - pos;
        // A three-byte UTF-8 sequence anywhere means the text is UTF-8.
        if (rest >= 2 && isUTF8Byte(p + pos, rest) == 3)
            return 0;
        if (isGB2312Byte(p + pos, rest) == 2) {
            found_code = true;
            pos += 2;
        } else {
            pos++;
        }
    }
    return found_code ? 1 : 0;
}
