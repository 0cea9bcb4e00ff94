/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// Private pieces of the character-set converters: the UTF-8 length table,
// the generated GB2312 lookup tables and the two code lookups built on them.
#pragma once

#include <stdint.h>

#include "corekit/charset/charset.h"

namespace corekit::charset_detail {

constexpr int kCharCount = 7445;
constexpr int kRowCount = 87;
constexpr uint8_t kFirstLead = 0xA1;
constexpr uint8_t kLastLead = 0xF7;
constexpr uint8_t kFirstTrail = 0xA1;
constexpr uint8_t kLastTrail = 0xFE;
constexpr uint16_t kReplacement = 0xFFFF;
constexpr int kColumnCount = 94;
constexpr int kReversePageCount = 98;
constexpr int kHoledRowCount = 4;
// Output positions of the GB2312 converters are signed 16-bit.
constexpr int kMaxGb2312Output = INT16_MAX;

static_assert(sizeof gUCS2Table / sizeof gUCS2Table[0] == kCharCount);
static_assert(sizeof gSectionTable / sizeof gSectionTable[0] == kRowCount);

// Where a row's characters lie in gUCS2Table: all but a few rows hold one
// run of columns, so decoding needs no grid of its own beside gUCS2Table
// (16 KiB less on the board); the rows with holes keep the unit of each
// column.
struct RowLayout {
    uint16_t first;       // gUCS2Table index of the run's first character
    uint8_t first_column; // of the run, 0 for the trail byte 0xA1
    uint8_t columns;      // in the run; 0 for an empty row or a row with holes
    int8_t holed;         // the row's place in kHoledRows, or -1
};

// Generated (gb2312_tables.cpp); kReplacement where no character is assigned.
extern const RowLayout kRowLayouts[kRowCount];
extern const uint16_t kHoledRows[kHoledRowCount][kColumnCount];
extern const uint8_t kReversePageOf[256];
extern const uint16_t kReversePages[kReversePageCount][256];

// Sequence length by the high four bits of a UTF-8 lead byte; 0 for a
// continuation byte.
constexpr uint8_t kUtf8Length[16] = {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 2, 2, 3, 4};

inline int utf8_length(uint8_t lead)
{
    return kUtf8Length[lead >> 4];
}

inline bool is_continuation(uint8_t byte)
{
    return (byte & 0xC0) == 0x80;
}

inline bool starts_with_bom(const uint8_t *p)
{
    return p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF;
}

// Unicode value of the GB2312 code (lead, trail); kReplacement when the
// pair is not an assigned code.
inline uint16_t gb2312_to_unit(uint8_t lead, uint8_t trail)
{
    const unsigned row = lead - kFirstLead; // wraps for leads below the first
    const unsigned column = trail - kFirstTrail;
    if (row >= kRowCount || column >= kColumnCount)
        return kReplacement;
    const RowLayout &layout = kRowLayouts[row];
    const unsigned in_run = column - layout.first_column; // wraps for columns before the run
    if (in_run < layout.columns) [[likely]]
        return gUCS2Table[layout.first + in_run];
    return layout.holed >= 0 ? kHoledRows[layout.holed][column] : kReplacement;
}

// GB2312 code (lead << 8 | trail) of a unit, 0 when GB2312 has none.
inline uint16_t unit_to_gb2312(uint16_t unit)
{
    return kReversePages[kReversePageOf[unit >> 8]][unit & 0xFF];
}

// Unit of the UTF-8 sequence of the given length at s. A zero byte where a
// continuation byte belongs gives the replacement (and stops the read, so a
// zero-terminated text is never read past its end). The form of the
// continuation bytes is not examined further.
inline uint16_t decode_utf8_sequence(const uint8_t *s, int length)
{
    if (length == 1)
        return s[0];
    if (length == 3) {
        if (s[1] == 0 || s[2] == 0)
            return kReplacement;
        return static_cast<uint16_t>(s[0] << 12 | (s[1] ^ 0x80) << 6 | (s[2] ^ 0x80));
    }
    if (length == 2)
        return s[1] == 0 ? kReplacement : static_cast<uint16_t>((s[0] & 0x1F) << 6 | (s[1] ^ 0x80));
    return kReplacement; // continuation byte or four-byte sequence
}

// Input bytes a sequence stands for: a stray continuation byte is one.
inline int utf8_sequence_bytes(int length)
{
    return length == 0 ? 1 : length;
}

// Writes the 2 or 3 bytes of a unit above 0x7F if they fit in room bytes;
// returns their count, or 0 (nothing written) when they do not fit.
inline int encode_utf8_multibyte(uint8_t *d, int room, uint16_t unit)
{
    // Likely: every hanzi takes three bytes.
    const int length = __builtin_expect(unit > 0x7FF, 1) ? 3 : 2;
    if (length > room)
        return 0;
    if (length == 3) {
        d[0] = static_cast<uint8_t>(0xE0 | unit >> 12);
        d[1] = static_cast<uint8_t>(0x80 | (unit >> 6 & 0x3F));
        d[2] = static_cast<uint8_t>(0x80 | (unit & 0x3F));
    } else {
        d[0] = static_cast<uint8_t>(0xC0 | unit >> 6);
        d[1] = static_cast<uint8_t>(0x80 | (unit & 0x3F));
    }
    return length;
}

// Writes the 1 to 3 bytes of unit if they fit in room bytes; returns
// their count, or 0 (nothing written) when they do not fit.
inline int encode_utf8(uint8_t *d, int room, uint16_t unit)
{
    if (unit > 0x7F)
        return encode_utf8_multibyte(d, room, unit);
    if (room < 1)
        return 0;
    d[0] = static_cast<uint8_t>(unit);
    return 1;
}

inline void store_unit(unsigned char *dst, uint16_t unit)
{
    dst[0] = static_cast<unsigned char>(unit & 0xFF);
    dst[1] = static_cast<unsigned char>(unit >> 8);
}

inline uint16_t load_unit(const unsigned char *src)
{
    return static_cast<uint16_t>(src[0] | src[1] << 8);
}

} // namespace corekit::charset_detail
