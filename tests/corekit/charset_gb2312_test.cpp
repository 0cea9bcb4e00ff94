// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The GB2312 tables and converters: the generated tables against the row
// layout of GB 2312-80, the reverse lookup against a plain linear search,
// round trips over every assigned code, and tables of conversion cases.
#include "corekit/charset/charset.h"

#include <gtest/gtest.h>

#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "tests/corekit/charset_fixture.h"

namespace {

using charset_testing::ucs2_bytes;
using charset_testing::ucs2_units;
using charset_testing::Units;

// Both ends are inclusive, so a range holds last - first + 1 codes: 0xB1..0xE2 holds 50. A row
// with gaps needs several ranges, kept in ascending order.
struct ColumnRange {
    int first;
    int last;
};

// Assigned columns of each row 0xA1..0xF7, as GB 2312-80 lays them out.
std::vector<ColumnRange> assigned_columns(int lead)
{
    switch (lead) {
    case 0xA1:
    case 0xA3:
        return {{0xA1, 0xFE}};
    case 0xA2:
        return {{0xB1, 0xE2}, {0xE5, 0xEE}, {0xF1, 0xFC}};
    case 0xA4:
        return {{0xA1, 0xF3}};
    case 0xA5:
        return {{0xA1, 0xF6}};
    case 0xA6:
        return {{0xA1, 0xB8}, {0xC1, 0xD8}};
    case 0xA7:
        return {{0xA1, 0xC1}, {0xD1, 0xF1}};
    case 0xA8:
        return {{0xA1, 0xBA}, {0xC5, 0xE9}};
    case 0xA9:
        return {{0xA4, 0xEF}};
    case 0xD7:
        return {{0xA1, 0xF9}};
    default:
        // Rows 0xAA to 0xAF are empty; the rows left over are full, with 94 columns each. A lead
        // outside 0xA1..0xF7 would also get a full row, so callers must stay within those bounds.
        return lead >= 0xAA && lead <= 0xAF ? std::vector<ColumnRange>{} : std::vector<ColumnRange>{{0xA1, 0xFE}};
    }
}

// Every assigned code (lead << 8 | trail) in code order.
std::vector<int> assigned_codes()
{
    // The position of a code in this list is also its index in gUCS2Table, which the round-trip
    // test relies on when it pairs codes[i] with gUCS2Table[i].
    std::vector<int> codes;
    for (int lead = 0xA1; lead <= 0xF7; lead++)
        for (const ColumnRange &r : assigned_columns(lead))
            for (int trail = r.first; trail <= r.last; trail++)
                codes.push_back(lead << 8 | trail);
    return codes;
}

std::string code_bytes(int code)
{
    // The braces select the initializer-list constructor, so the string is exactly these two
    // bytes, lead first.
    return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

TEST(CharsetGb2312, TablesFollowTheRowLayout)
{
    // index is the table position where the next non-empty row must start. Row 0xA1 has 94 codes
    // and takes entries 0 to 93; row 0xA2 has 50 + 10 + 12 = 72 and takes 94 to 165.
    int index = 0;
    for (int lead = 0xA1; lead <= 0xF7; lead++) {
        int count = 0;
        for (const ColumnRange &r : assigned_columns(lead))
            count += r.last - r.first + 1;
        const uint16_t *entry = gSectionTable[lead - 0xA1];
        // An empty row is marked by 0xFFFF in both fields and does not advance index, so row 0xB0
        // continues straight after row 0xA9.
        if (count == 0) {
            EXPECT_EQ(entry[0], 0xFFFF) << std::hex << lead;
            EXPECT_EQ(entry[1], 0xFFFF) << std::hex << lead;
            continue;
        }
        EXPECT_EQ(entry[0], index) << std::hex << lead;
        EXPECT_EQ(entry[1], index + count - 1) << std::hex << lead;
        index += count;
    }
    // Rows 0xA1 to 0xA9 hold 682 codes and the rows from 0xB0 on hold 6763, which also explains
    // why the first hanzi is entry 682.
    EXPECT_EQ(index, 7445);
    EXPECT_EQ(sizeof gUCS2Table / sizeof gUCS2Table[0], 7445u);
    EXPECT_EQ(gUCS2Table[0], 0x3000);    // 0xA1A1
    EXPECT_EQ(gUCS2Table[682], 0x554A);  // 0xB0A1, the first hanzi
    EXPECT_EQ(gUCS2Table[7444], 0x9F44); // 0xF7FE
    // The reverse lookup can give back one code per unit, so a unit listed twice would break the
    // round trip for one of its codes.
    const std::set<uint16_t> distinct(gUCS2Table, gUCS2Table + 7445);
    EXPECT_EQ(distinct.size(), 7445u);
    EXPECT_GE(*distinct.begin(), 0x80); // none is taken for a single byte
    // The decoder writes 0xFFFF for bytes it cannot convert, so a table entry with that value
    // could not be told from a failure.
    EXPECT_EQ(distinct.count(0xFFFF), 0u);
}

// dst_size and result count bytes, and result includes the two-byte zero unit that units leaves
// out: one decoded unit gives 4.
struct DecodeCase {
    const char *name;
    std::string src;
    int dst_size;
    int result;
    Units units;
};

TEST(CharsetGb2312, StringToUcs2)
{
    // After a failed lead the decoder moves on by one byte, not two. "\xAA\xA1" "a" therefore
    // gives 0xFFFF for 0xAA, 0xFFFF for 0xA1 because "a" is no trail, and then 0x61: three units
    // and the terminator, 8 bytes.
    const DecodeCase cases[] = {
        {"first hanzi", "\xB0\xA1", 16, 4, {0x554A}},
        {"classic middle dot", "\xA1\xA4", 16, 4, {0x30FB}},
        {"classic dash", "\xA1\xAA", 16, 4, {0x2015}},
        {"classic wave dash", "\xA1\xAB", 16, 4, {0xFF5E}},
        {"row with gaps", "\xA2\xB1", 16, 4, {0x2488}},
        {"pinyin letter", "\xA8\xA6", 16, 4, {0x00E9}},
        {"last of the short row", "\xD7\xF9", 16, 4, {0x5EA7}},
        {"last code", "\xF7\xFE", 16, 4, {0x9F44}},
        {"unassigned column: trail looked at afresh", "\xA2\xA1", 16, 4, {0xFFFF}},
        {"empty row",
         "\xAA\xA1"
         "a",
         16,
         8,
         {0xFFFF, 0xFFFF, 0x61}},
        {"gap in a hanzi row",
         "\xD7\xFA"
         "a",
         16,
         8,
         {0xFFFF, 0xFFFF, 0x61}},
        {"lead before a byte below 0xA1",
         "\xB0"
         "a",
         16,
         6,
         {0xFFFF, 0x61}},
        {"byte that is no lead", "\x80\xB0\xA1", 16, 6, {0xFFFF, 0x554A}},
        {"lone lead at the end dropped", "ab\xB0", 16, 6, {0x61, 0x62}},
        {"zero byte is a unit", std::string("a\0b", 3), 16, 8, {0x61, 0x0000, 0x62}},
        {"mixed",
         "A\xD6\xD0\xCE\xC4"
         "z",
         16,
         10,
         {0x41, 0x4E2D, 0x6587, 0x7A}},
        {"output full", "abcd", 6, 6, {0x61, 0x62}},
        {"odd room: a unit and the terminator", "abcd", 5, 4, {0x61}},
        {"room for the terminator only", "ab", 2, 2, {}},
    };
    for (const DecodeCase &c : cases) {
        // The buffer is exactly dst_size bytes, so sanitizer builds also catch a write past the
        // stated room.
        std::vector<unsigned char> dst(static_cast<size_t>(c.dst_size));
        const int result = charsetGB2312ToUCS2String(dst.data(), c.dst_size, c.src.data(),
                                                     static_cast<int>(c.src.size()));
        EXPECT_EQ(result, c.result) << c.name;
        // ucs2_units returns 0xDEAD when the last unit within result is not zero, so this
        // comparison checks the terminator as well as the text.
        EXPECT_EQ(ucs2_units(dst.data(), result), c.units) << c.name;
    }
}

TEST(CharsetGb2312, StringToUcs2RefusesBadArguments)
{
    // One byte cannot hold the two-byte terminator, so that call is refused too. A source length
    // of 0 is an error here, whereas charsetUTF8ToGB2312String accepts it.
    unsigned char dst[8];
    EXPECT_EQ(charsetGB2312ToUCS2String(dst, 1, "a", 1), 0);
    EXPECT_EQ(charsetGB2312ToUCS2String(dst, 8, "a", 0), 0);
    EXPECT_EQ(charsetGB2312ToUCS2String(dst, 8, "a", -1), 0);
    EXPECT_EQ(charsetGB2312ToUCS2String(nullptr, 8, "a", 1), 0);
    EXPECT_EQ(charsetGB2312ToUCS2String(dst, 8, nullptr, 1), 0);
}

// result counts the closing zero byte and bytes does not, so one two-byte code gives 3.
struct EncodeCase {
    const char *name;
    Units units;
    int dst_size;
    int result;
    std::string bytes;
};

TEST(CharsetGb2312, StringFromUcs2)
{
    // A unit without a code becomes the two bytes 0xFF 0xFF, and a two-byte code is never cut in
    // half. With room for 3, "A" leaves two bytes, the code and its zero byte need three, and the
    // output ends as "A" with result 2.
    const EncodeCase cases[] = {
        {"first hanzi", {0x554A}, 16, 3, "\xB0\xA1"},
        {"row with gaps", {0x2488}, 16, 3, "\xA2\xB1"},
        {"pinyin letter", {0x00E9}, 16, 3, "\xA8\xA6"},
        {"classic wave dash", {0xFF5E}, 16, 3, "\xA1\xAB"},
        {"unit GB2312 lacks", {0x20AC}, 16, 3, "\xFF\xFF"},
        {"replacement unit", {0xFFFF}, 16, 3, "\xFF\xFF"},
        {"mixed",
         {0x41, 0x4E2D, 0x20AC, 0x7A},
         16,
         7,
         "A\xD6\xD0\xFF\xFF"
         "z"},
        {"stops at the zero unit", {0x41, 0, 0x42}, 16, 2, "A"},
        {"code that just fits", {0x41, 0x554A}, 4, 4, "A\xB0\xA1"},
        {"code that does not fit ends it", {0x41, 0x554A}, 3, 2, "A"},
        {"single byte fills the room", {0x41, 0x42}, 2, 2, "A"},
        {"no room but for the zero byte", {0x554A}, 2, 1, ""},
    };
    for (const EncodeCase &c : cases) {
        // The encoder is given no source length and reads until a zero unit, so each source must
        // end in one.
        Units terminated = c.units;
        terminated.push_back(0);
        const std::vector<unsigned char> src = ucs2_bytes(terminated);
        // The 'x' filling makes the check for '\0' below meaningful: a zero found there was
        // written by the converter.
        std::vector<char> dst(static_cast<size_t>(c.dst_size), 'x');
        const int result = charsetUCS2ToGB2312String(dst.data(), c.dst_size, src.data());
        EXPECT_EQ(result, c.result) << c.name;
        // A result of 0 would make result - 1 a huge size and index, so the test has to stop
        // before using it.
        ASSERT_GE(result, 1) << c.name;
        EXPECT_EQ(std::string(dst.data(), static_cast<size_t>(result - 1)), c.bytes) << c.name;
        EXPECT_EQ(dst[static_cast<size_t>(result - 1)], '\0') << c.name;
    }
    char dst[4];
    const unsigned char empty[2] = {};
    EXPECT_EQ(charsetUCS2ToGB2312String(dst, 1, empty), 0);
    EXPECT_EQ(charsetUCS2ToGB2312String(nullptr, 4, empty), 0);
    EXPECT_EQ(charsetUCS2ToGB2312String(dst, 4, nullptr), 0);
}

// The GB2312 code the linear search over the exported tables finds for a
// unit: 0 when the unit is not in gUCS2Table.
int linear_search_code(uint16_t unit)
{
    // gUCS2Table is not ordered by unit, so the search walks it from the start; the entry found is
    // the code's position in code order.
    int entry = 0;
    while (entry < 7445 && gUCS2Table[entry] != unit)
        entry++;
    if (entry == 7445)
        return 0;
    int row = 0;
    // Empty rows are passed over because their first field, 0xFFFF, is above any entry. The loop
    // needs no bound as long as the section table covers all 7445 entries, which
    // TablesFollowTheRowLayout checks.
    while (!(gSectionTable[row][0] <= entry && entry <= gSectionTable[row][1]))
        row++;
    // place counts assigned columns only, so the gaps are added back range by range. Entry 144 is
    // place 50 of row 0xA2; the first range holds places 0 to 49, which leaves place 0 of the next
    // one, and the code is 0xA2E5.
    int place = entry - gSectionTable[row][0];
    for (const ColumnRange &r : assigned_columns(0xA1 + row)) {
        if (place <= r.last - r.first)
            return (0xA1 + row) << 8 | (r.first + place);
        place -= r.last - r.first + 1;
    }
    // Reached only if the section table gives a row more entries than assigned_columns does; -1
    // matches no pair of bytes, so the caller's comparison fails.
    return -1;
}

TEST(CharsetGb2312, EveryUnitEncodesAsTheLinearSearchFinds)
{
    // Units below 0x80 are left out because they encode as one byte and would not give a result of
    // 3. The counter is an int since a uint16_t would wrap after 0xFFFF and never end the loop.
    for (int unit = 0x80; unit <= 0xFFFF; unit++) {
        const unsigned char src[4] = {static_cast<unsigned char>(unit & 0xFF), static_cast<unsigned char>(unit >> 8), 0,
                                      0};
        // Unsigned bytes keep dst[0] << 8 positive for leads of 0x80 and above; the third byte is
        // for the closing zero.
        unsigned char dst[3];
        ASSERT_EQ(charsetUCS2ToGB2312String(reinterpret_cast<char *>(dst), 3, src), 3);
        const int code = linear_search_code(static_cast<uint16_t>(unit));
        const int expected = code != 0 ? code : 0xFFFF;
        ASSERT_EQ(dst[0] << 8 | dst[1], expected) << "U+" << std::hex << unit;
    }
}

TEST(CharsetGb2312, EveryAssignedCodeRoundTrips)
{
    // Each code goes to UCS-2 and back, then to UTF-8 and back, with buffers that hold just one
    // character and its terminator.
    const std::vector<int> codes = assigned_codes();
    ASSERT_EQ(codes.size(), 7445u);
    for (size_t i = 0; i < codes.size(); i++) {
        const std::string gb = code_bytes(codes[i]);
        unsigned char ucs2[4];
        ASSERT_EQ(charsetGB2312ToUCS2String(ucs2, 4, gb.data(), 2), 4);
        ASSERT_EQ(ucs2[0] | ucs2[1] << 8, gUCS2Table[i]) << std::hex << codes[i];

        char back[3];
        // This call depends on the zero unit that the decoder left in ucs2[2] and ucs2[3], as it
        // gets no length.
        ASSERT_EQ(charsetUCS2ToGB2312String(back, 3, ucs2), 3);
        ASSERT_EQ(std::string(back, 2), gb) << std::hex << codes[i];

        char utf8[4];
        const int utf8_size = charsetGB2312ToUTF8String(utf8, 4, gb.data(), 2);
        ASSERT_GE(utf8_size, 3) << std::hex << codes[i]; // no code is ASCII
        // utf8_size includes the closing zero byte; subtracting 1 keeps it out of the source text.
        ASSERT_EQ(charsetUTF8ToGB2312String(back, 3, utf8, utf8_size - 1), 3);
        ASSERT_EQ(std::string(back, 2), gb) << std::hex << codes[i];
    }
}

TEST(CharsetGb2312, EveryUnassignedCodeDecodesToTheReplacement)
{
    // The loops below cover 87 rows of 94 columns, 8178 codes; without the 7445 assigned ones, 733
    // are left to check.
    const std::vector<int> assigned = assigned_codes();
    const std::set<int> known(assigned.begin(), assigned.end());
    for (int lead = 0xA1; lead <= 0xF7; lead++) {
        for (int trail = 0xA1; trail <= 0xFE; trail++) {
            if (known.count(lead << 8 | trail) != 0)
                continue;
            // The trail byte is then looked at afresh: a lone last byte, dropped.
            unsigned char ucs2[8];
            const std::string gb = code_bytes(lead << 8 | trail);
            ASSERT_EQ(charsetGB2312ToUCS2String(ucs2, sizeof ucs2, gb.data(), 2), 4);
            ASSERT_EQ(ucs2[0] | ucs2[1] << 8, 0xFFFF) << std::hex << (lead << 8 | trail);
        }
    }
}

TEST(CharsetGb2312, AllCodesAsOneTextRoundTripThroughTheFullLengthConverters)
{
    std::string gb;
    for (int code : assigned_codes())
        gb += code_bytes(code);
    // Both buffers have exactly the size needed, 14892 bytes here and 14891 for the way back, so a
    // result equal to the size shows that nothing was dropped. Both stay under the limit of 32767
    // bytes per call.
    std::vector<unsigned char> ucs2(2 * 7445 + 2);
    ASSERT_EQ(charsetGB2312ToUCS2String(ucs2.data(), static_cast<int>(ucs2.size()), gb.data(),
                                        static_cast<int>(gb.size())),
              static_cast<int>(ucs2.size()));
    std::vector<char> back(gb.size() + 1);
    ASSERT_EQ(charsetUCS2ToGB2312String(back.data(), static_cast<int>(back.size()), ucs2.data()),
              static_cast<int>(back.size()));
    EXPECT_EQ(std::string(back.data(), gb.size()), gb);
}

TEST(CharsetGb2312, OutputStopsAtTheSignedSixteenBitLimit)
{
    // 20000 hanzi make 40000 bytes either way; at most 32767 are written.
    std::string gb;
    for (int i = 0; i < 20000; i++)
        gb += "\xB0\xA1";
    std::vector<unsigned char> ucs2(65536, 0xAA);
    // The full text would take 40002 bytes, which an int16_t cannot hold. Units are two bytes
    // wide, so the largest count within 32767 is the even 32766.
    const int16_t decoded = charsetGB2312ToUCS2String(ucs2.data(), 65536, gb.data(), static_cast<int>(gb.size()));
    EXPECT_EQ(decoded, 32766); // 16382 units and the terminator
    // This byte directly follows the reported output and must still have its filling.
    EXPECT_EQ(ucs2[32766], 0xAA);

    std::vector<unsigned char> units = ucs2_bytes(Units(20000, 0x554A));
    // Two zero bytes make the zero unit at which the encoder stops.
    units.push_back(0);
    units.push_back(0);
    std::vector<char> out(65536, 'x');
    const int16_t encoded = charsetUCS2ToGB2312String(out.data(), 65536, units.data());
    // 16383 codes take 32766 bytes, and the zero byte makes it 32767.
    EXPECT_EQ(encoded, 32767);
    EXPECT_EQ(out[32766], '\0');
    EXPECT_EQ(out[32767], 'x');
}

TEST(CharsetGb2312, TwoStageConvertersPassAtMost127Characters)
{
    std::string utf8;
    std::string gb;
    for (int i = 0; i < 200; i++) {
        utf8 += "\xE4\xB8\xAD";
        gb += "\xD6\xD0";
    }
    // 1024 bytes are more than either result needs, so only the intermediate buffer limits the
    // output: 256 bytes are 128 units, one of them the terminator.
    std::vector<char> out(1024);
    EXPECT_EQ(charsetUTF8ToGB2312String(out.data(), 1024, utf8.data(), static_cast<int>(utf8.size())), 2 * 127 + 1);
    EXPECT_EQ(std::string(out.data()), gb.substr(0, 2 * 127));
    EXPECT_EQ(charsetGB2312ToUTF8String(out.data(), 1024, gb.data(), static_cast<int>(gb.size())), 3 * 127 + 1);
    EXPECT_EQ(std::string(out.data()), utf8.substr(0, 3 * 127));
}

// The two-stage converters as their definition reads: the first stage into
// a zero-filled 256-byte UCS-2 buffer, the second from it.
int utf8_to_gb2312_in_two_stages(char *dst, int dst_size, const std::string &src)
{
    // The zero filling guarantees a terminator for the second stage wherever the first one stops.
    unsigned char staged[256] = {};
    if (static_cast<int16_t>(charsetUTF8ToUCS2String(staged, 256, src.data(), static_cast<int>(src.size()))) <= 0)
        return 0;
    // This stage has no length argument, so a zero unit inside the staged text ends the output
    // early.
    return charsetUCS2ToGB2312String(dst, dst_size, staged);
}

int gb2312_to_utf8_in_two_stages(char *dst, int dst_size, const std::string &src)
{
    unsigned char staged[256] = {};
    const int16_t n = charsetGB2312ToUCS2String(staged, 256, src.data(), static_cast<int>(src.size()));
    if (n <= 0)
        return 0;
    // n is the first stage's byte count, terminator included.
    return charsetUCS2ToUTF8String(dst, dst_size, staged, n);
}

// There is no expected result, because the expectation comes from running the two stages
// separately on the same source.
struct TwoStageCase {
    const char *name;
    std::string src;
    int dst_size;
};

TEST(CharsetGb2312, TwoStageConvertersGiveWhatTheirStagesGive)
{
    // The 130 characters repeat one letter and two hanzi, so the widths are mixed and a limit
    // counted in bytes would cut at a different place than the limit of 127 characters.
    std::string long_utf8;
    std::string long_gb;
    for (int i = 0; i < 130; i++) {
        long_utf8 += i % 3 ? "\xE4\xB8\xAD" : "a";
        long_gb += i % 3 ? "\xD6\xD0" : "a";
    }
    const TwoStageCase utf8_cases[] = {
        {"overlong zero ends the second stage",
         "a\xC0\x80"
         "b",
         16},
        {"replacement inside", "a\x80\xE4\xB8\xAD", 16},
        {"cut-short end", "a\xE4\xB8", 16},
        {"byte order mark", "\xEF\xBB\xBF\xE4\xB8\xAD", 16},
        {"unit GB2312 lacks",
         "\xE2\x82\xAC"
         "1",
         16},
        {"past 127 characters", long_utf8, 1024},
        {"output full", long_utf8, 9},
        {"output of one byte", "a", 1},
    };
    for (const TwoStageCase &c : utf8_cases) {
        // Both buffers start with the same filling and are compared whole, so the converter must
        // also leave the bytes after its terminator as the separate stages do.
        std::vector<char> ours(static_cast<size_t>(c.dst_size), 'x');
        std::vector<char> staged(static_cast<size_t>(c.dst_size), 'x');
        EXPECT_EQ(charsetUTF8ToGB2312String(ours.data(), c.dst_size, c.src.data(), static_cast<int>(c.src.size())),
                  utf8_to_gb2312_in_two_stages(staged.data(), c.dst_size, c.src))
            << c.name;
        EXPECT_EQ(ours, staged) << c.name;
    }
    // With room for 6, the letter and the first hanzi take four bytes of UTF-8; the next hanzi
    // needs three more, and one must remain for the zero byte.
    const TwoStageCase gb_cases[] = {
        {"zero byte ends the second stage", std::string("a\0b", 3), 16},
        {"unassigned code",
         "\xA2\xA1"
         "b",
         16},
        {"lone lead at the end", "a\xB0", 16},
        {"past 127 characters", long_gb, 1024},
        {"character that does not fit", long_gb, 6},
        {"output of one byte", "a", 1},
    };
    for (const TwoStageCase &c : gb_cases) {
        std::vector<char> ours(static_cast<size_t>(c.dst_size), 'x');
        std::vector<char> staged(static_cast<size_t>(c.dst_size), 'x');
        EXPECT_EQ(charsetGB2312ToUTF8String(ours.data(), c.dst_size, c.src.data(), static_cast<int>(c.src.size())),
                  gb2312_to_utf8_in_two_stages(staged.data(), c.dst_size, c.src))
            << c.name;
        EXPECT_EQ(ours, staged) << c.name;
    }
}

TEST(CharsetGb2312, TwoStageConvertersGiveZeroWhenTheFirstStageFails)
{
    // The 'x' in out[0] shows that a call failing in the first stage leaves the destination
    // untouched, without even an empty string in it.
    char out[16] = {'x'};
    EXPECT_EQ(charsetGB2312ToUTF8String(out, 16, "a", 0), 0);
    EXPECT_EQ(charsetGB2312ToUTF8String(out, 16, nullptr, 1), 0);
    EXPECT_EQ(charsetUTF8ToGB2312String(out, 16, nullptr, 1), 0);
    EXPECT_EQ(out[0], 'x');
    // An empty text is converted, to an empty text.
    EXPECT_EQ(charsetUTF8ToGB2312String(out, 16, "", 0), 1);
    EXPECT_EQ(out[0], '\0');
    // U+00E9 has a GB2312 code among the pinyin letters, so the result is one byte, two bytes and
    // the zero byte.
    EXPECT_EQ(charsetUTF8ToGB2312String(out, 16, "a\xC3\xA9", 3), 4);
    EXPECT_EQ(std::string(out), "a\xA8\xA6");
}

} // namespace
