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
constexpr int kMaxRuns = 3;
constexpr int kReversePageCount = 98;
// Output positions of the GB2312 converters are signed 16-bit.
constexpr int kMaxGb2312Output = INT16_MAX;

static_assert(sizeof gUCS2Table / sizeof gUCS2Table[0] == kCharCount);
static_assert(sizeof gSectionTable / sizeof gSectionTable[0] == kRowCount);

// A stretch of assigned columns in a row: count columns from first on.
struct ColumnRun {
    uint8_t first;
    uint8_t count;
};
struct RowColumns {
    ColumnRun runs[kMaxRuns];  // ascending; unused runs have count 0
};

// Generated (gb2312_tables.cpp).
extern const RowColumns kRowColumns[kRowCount];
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
    if (lead < kFirstLead || lead > kLastLead)
        return kReplacement;
    const int row = lead - kFirstLead;
    int index = gSectionTable[row][0];
    for (const ColumnRun &run : kRowColumns[row].runs) {
        if (trail < run.first)
            return kReplacement;  // runs ascend: trail lies in a gap
        if (trail - run.first < run.count)
            return gUCS2Table[index + trail - run.first];
        index += run.count;
    }
    return kReplacement;
}

// GB2312 code (lead << 8 | trail) of a unit, 0 when GB2312 has none.
inline uint16_t unit_to_gb2312(uint16_t unit)
{
    return kReversePages[kReversePageOf[unit >> 8]][unit & 0xFF];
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
