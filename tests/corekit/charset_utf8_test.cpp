// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// UTF-8 <-> UCS-2 conversion, the character counter and utf8_truncate.
// Inputs sit in heap blocks of exactly their size, so that the sanitizer
// builds catch any read past the length a function is given.
#include "corekit/charset/charset.h"

#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/corekit/charset_fixture.h"

namespace {

using charset_testing::ucs2_bytes;
using charset_testing::ucs2_units;
using charset_testing::Units;

// A copy of bytes in a block of exactly their length.
struct Exact {
    // An empty string still gets a block of one byte, so the pointer is valid, but that byte is
    // left unset. No zero byte is added behind the text either: a function reading from data has
    // to stop by a length or by what the sequence itself says.
    explicit Exact(const std::string &bytes) : size(bytes.size()), data(new char[bytes.size() ? bytes.size() : 1])
    {
        memcpy(data.get(), bytes.data(), bytes.size());
    }
    size_t size;
    std::unique_ptr<char[]> data;
};

struct DecodeCase {
    const char *name;
    std::string bytes; // exactly what the function may read
    // May be larger than the size of bytes: a lone 0xF0 reports 4 although the block holds one
    // byte.
    int consumed;
    uint16_t unit;
};

TEST(CharsetUtf8, DecodesOneSequenceReadingNoFurtherThanItNeeds)
{
    // Inputs with a zero byte are built with an explicit length, since a plain literal would end
    // at the zero. The value 0xFFFF alone does not tell a replacement from an encoded U+FFFF: the
    // zero-third-byte row and the encoded row both give 3 and 0xFFFF.
    const DecodeCase cases[] = {
        {"ascii", "A", 1, 0x41},
        {"two bytes", "\xC3\xA9", 2, 0x00E9},
        {"two bytes, zero second", std::string("\xC3\0", 2), 2, 0xFFFF},
        {"three bytes", "\xE4\xB8\xAD", 3, 0x4E2D},
        {"three bytes, zero second: third not read", std::string("\xE4\0", 2), 3, 0xFFFF},
        {"three bytes, zero third", std::string("\xE4\xB8\0", 3), 3, 0xFFFF},
        {"encoded U+FFFF", "\xEF\xBF\xBF", 3, 0xFFFF},
        {"stray continuation", "\x80", 1, 0xFFFF},
        {"four-byte lead: rest not read", "\xF0", 4, 0xFFFF},
        {"lead 0xFF counts as four", "\xFF", 4, 0xFFFF},
    };
    for (const DecodeCase &c : cases) {
        Exact in(c.bytes);
        // The filler reads back as 0xAAAA, which no case expects, so an output left unwritten
        // fails the check.
        unsigned char out[2] = {0xAA, 0xAA};
        EXPECT_EQ(charsetUTF8ToUCS2(out, in.data.get()), c.consumed) << c.name;
        // The unit is stored low byte first: E4 B8 AD gives the bytes 2D 4E, put together here as
        // 0x4E2D.
        EXPECT_EQ(out[0] | out[1] << 8, c.unit) << c.name;
    }
}

struct EncodeCase {
    uint16_t unit;
    std::string bytes;
};

TEST(CharsetUtf8, EncodesEachUnitInOneToThreeBytes)
{
    // 0x7F/0x80 and 0x7FF/0x800 are the last and first units of neighbouring widths. 0xFFFF gets
    // its ordinary three-byte form, although decoding also uses it as the replacement.
    const EncodeCase cases[] = {
        {0x0041, "A"},
        {0x007F, "\x7F"},
        {0x0080, "\xC2\x80"},
        {0x07FF, "\xDF\xBF"},
        {0x0800, "\xE0\xA0\x80"},
        {0x4E2D, "\xE4\xB8\xAD"},
        {0xFFFF, "\xEF\xBF\xBF"},
    };
    for (const EncodeCase &c : cases) {
        char out[4] = {};
        const int n = charsetUCS2ToUTF8(out, c.unit);
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.bytes) << std::hex << c.unit;
    }
}

// src_len of a case that passes all of its input.
constexpr int kAll = 1 << 30;

struct ToUcs2Case {
    const char *name;
    std::string src;
    int src_len;
    int dst_size;
    // Bytes written, including the two of the terminator: 2 * units + 2, so three units give 8.
    int result;
    // The expected characters without the terminator.
    Units units;
};

TEST(CharsetUtf8, StringToUcs2)
{
    // A replacement is kept inside the text but dropped as the last thing in it, so F0 9F 98 80
    // alone gives nothing while a following "a" gives FFFF 0061. An encoded U+FFFF is a complete
    // character and stays even at the end. Literals are split before "a" or "b" because a hex
    // escape would otherwise swallow those letters as further digits.
    const ToUcs2Case cases[] = {
        {"two-byte character", "\xC3\xA9", kAll, 16, 4, {0x00E9}},
        {"mixed text",
         "a\xE4\xB8\xAD"
         "b",
         kAll,
         16,
         8,
         {0x61, 0x4E2D, 0x62}},
        {"byte order mark skipped",
         "\xEF\xBB\xBF"
         "a",
         kAll,
         16,
         4,
         {0x61}},
        {"byte order mark alone", "\xEF\xBB\xBF", kAll, 16, 2, {}},
        {"four-byte character at the end dropped", "\xF0\x9F\x98\x80", kAll, 16, 2, {}},
        {"four-byte character inside kept as replacement",
         "\xF0\x9F\x98\x80"
         "a",
         kAll,
         16,
         6,
         {0xFFFF, 0x61}},
        {"encoded U+FFFF at the end kept", "\xEF\xBF\xBF", kAll, 16, 4, {0xFFFF}},
        {"stray continuation inside",
         "a\x80"
         "b",
         kAll,
         16,
         8,
         {0x61, 0xFFFF, 0x62}},
        {"stray continuation at the end dropped", "a\x80", kAll, 16, 4, {0x61}},
        {"sequence cut short by src_len dropped", "a\xE4\xB8\xAD", 3, 16, 4, {0x61}},
        {"zero second byte: its place stepped over",
         std::string("\xC3\0"
                     "A",
                     3),
         kAll,
         16,
         6,
         {0xFFFF, 0x41}},
        {"zero third byte",
         std::string("\xE4\xB8\0"
                     "A",
                     4),
         kAll,
         16,
         6,
         {0xFFFF, 0x41}},
        {"stops at a zero byte", std::string("a\0b", 3), kAll, 16, 4, {0x61}},
        {"first byte zero", std::string("\0a", 2), kAll, 16, 2, {}},
        {"empty input", "", 0, 16, 2, {}},
        {"negative src_len", "ab", -5, 16, 2, {}},
        {"output full", "abcdef", kAll, 6, 6, {0x61, 0x62}},
        {"odd dst_size used as the even one below", "abc", kAll, 5, 4, {0x61}},
        {"dst_size 2 holds the terminator only", "abc", kAll, 2, 2, {}},
    };
    for (const ToUcs2Case &c : cases) {
        Exact in(c.src);
        // kAll is replaced by the real size. It is a large positive number, not -1, so that
        // negative lengths stay free to be tested as such.
        const int src_len = c.src_len == kAll ? static_cast<int>(c.src.size()) : c.src_len;
        // Exactly dst_size bytes, so that a sanitizer build also notices a write past the stated
        // room.
        std::vector<unsigned char> dst(static_cast<size_t>(c.dst_size));
        const int result = charsetUTF8ToUCS2String(dst.data(), c.dst_size, in.data.get(), src_len);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(ucs2_units(dst.data(), result), c.units) << c.name;
    }
}

// The terminator takes two bytes, so 1 is the largest size refused. A refusal returns 0, which
// differs from the 2 of an empty but successful conversion.
TEST(CharsetUtf8, StringToUcs2RefusesWhatCannotHoldATerminator)
{
    unsigned char dst[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(charsetUTF8ToUCS2String(dst, 1, "a", 1), 0);
    EXPECT_EQ(charsetUTF8ToUCS2String(dst, 0, "a", 1), 0);
    EXPECT_EQ(charsetUTF8ToUCS2String(dst, -4, "a", 1), 0);
    EXPECT_EQ(charsetUTF8ToUCS2String(nullptr, 4, "a", 1), 0);
    EXPECT_EQ(charsetUTF8ToUCS2String(dst, 4, nullptr, 1), 0);
    // Still the filler: a refused call leaves the start of the output alone.
    EXPECT_EQ(dst[0], 0xAA);
}

struct ToUtf8Case {
    const char *name;
    Units units;
    int src_len;
    int dst_size;
    // Bytes written, including the single zero byte: one more than the size of text.
    int result;
    std::string text;
};

TEST(CharsetUtf8, StringFromUcs2)
{
    // The zero byte's place is reserved before a character is accepted. With "A" written and
    // dst_size 4, three bytes are left, but 4E2D needs three plus the zero, so the output ends
    // after "A" with result 2. One byte more and it fits, giving 5.
    const ToUtf8Case cases[] = {
        {"one to three bytes", {0x41, 0xE9, 0x4E2D}, kAll, 16, 7, "A\xC3\xA9\xE4\xB8\xAD"},
        {"stops at a zero unit", {0x41, 0, 0x42}, kAll, 16, 2, "A"},
        {"stops at src_len", {0x41, 0x42, 0x43}, 4, 16, 3, "AB"},
        {"odd last byte is not half a unit", {0x41, 0x42}, 3, 16, 2, "A"},
        {"less than a unit", {0x41}, 1, 16, 1, ""},
        {"no input", {0x41}, 0, 16, 1, ""},
        {"character that does not fit ends it", {0x41, 0x4E2D}, kAll, 4, 2, "A"},
        {"character that just fits", {0x41, 0x4E2D}, kAll, 5, 5, "A\xE4\xB8\xAD"},
        {"room for the zero byte only", {0x41}, kAll, 1, 1, ""},
    };
    for (const ToUtf8Case &c : cases) {
        const std::vector<unsigned char> bytes = ucs2_bytes(c.units);
        // A src_len written in a case must not exceed the encoded units, because the copy below
        // reads that many bytes from them.
        const int src_len = c.src_len == kAll ? static_cast<int>(bytes.size()) : c.src_len;
        // The input block holds only src_len bytes.
        std::unique_ptr<unsigned char[]> src(new unsigned char[src_len > 0 ? src_len : 1]);
        memcpy(src.get(), bytes.data(), static_cast<size_t>(src_len > 0 ? src_len : 0));
        std::vector<char> dst(static_cast<size_t>(c.dst_size));
        const int result = charsetUCS2ToUTF8String(dst.data(), c.dst_size, src.get(), src_len);
        EXPECT_EQ(result, c.result) << c.name;
        // Has to stop the test, not merely report: result - 1 is used below as a length and an
        // index, and a result of 0 would wrap to a huge size_t.
        ASSERT_GE(result, 1) << c.name;
        EXPECT_EQ(std::string(dst.data(), static_cast<size_t>(result - 1)), c.text) << c.name;
        EXPECT_EQ(dst[static_cast<size_t>(result - 1)], '\0') << c.name;
    }
}

TEST(CharsetUtf8, StringFromUcs2RefusesNoRoomAndNull)
{
    const unsigned char src[4] = {0x41, 0, 0, 0};
    // Only the first byte is a marker; the language sets the other three to zero.
    char dst[4] = {'x'};
    EXPECT_EQ(charsetUCS2ToUTF8String(dst, 0, src, 4), 0);
    EXPECT_EQ(dst[0], 'x');
    EXPECT_EQ(charsetUCS2ToUTF8String(nullptr, 4, src, 4), 0);
    EXPECT_EQ(charsetUCS2ToUTF8String(dst, 4, nullptr, 4), 0);
}

struct LengthCase {
    const char *name;
    std::string text;
    int characters;
};

TEST(CharsetUtf8, CountsCharacters)
{
    // The lead byte alone decides how far the count steps. E4 followed by "ab" claims all three
    // bytes and counts once, and F0 claims four. The count ends, keeping what it has, at a stray
    // continuation byte or at a sequence that would run past the end of the text.
    const LengthCase cases[] = {
        {"ascii", "abc", 3},
        {"byte order mark not counted",
         "\xEF\xBB\xBF"
         "abc",
         3},
        {"mixed widths", "a\xC3\xA9\xE4\xB8\xAD", 3},
        {"stray continuation stops the count",
         "a\x80"
         "bc",
         1},
        {"sequence longer than the rest stops the count", "ab\xE4\xB8", 2},
        {"four-byte lead counts as one",
         "\xF0\x9F\x98\x80"
         "a",
         2},
        {"continuation bytes not examined",
         "\xE4"
         "ab",
         1},
        {"empty", "", 0},
    };
    for (const LengthCase &c : cases)
        EXPECT_EQ(charsetUTF8StringLen(c.text.c_str()), c.characters) << c.name;
    EXPECT_EQ(charsetUTF8StringLen(nullptr), 0);
}

struct TruncateCase {
    const char *name;
    std::string text;
    unsigned int max_len;
    // Both the value returned and the length of the text left in the buffer.
    unsigned int result;
};

TEST(CharsetUtf8, TruncatesWithoutSplittingACharacter)
{
    // What matters is the byte at index max_len, the first one cut off. For "a" E4 B8 AD and limit
    // 2 that is B8, a continuation byte, so the cut moves back to the lead at index 1. After FD,
    // limit 5 has five continuation bytes behind the lead and cuts at 0; limit 6 has six, too many
    // for one character, and the cut stays at 6.
    const TruncateCase cases[] = {
        {"cut inside a character: before it", "a\xE4\xB8\xAD", 2, 1},
        {"cut just before a character", "a\xE4\xB8\xAD", 1, 1},
        {"cut right behind a character",
         "a\xE4\xB8\xAD"
         "b",
         4, 4},
        {"short enough: unchanged", "a\xE4\xB8\xAD", 4, 4},
        {"much shorter: unchanged", "ab", 100, 2},
        {"cut inside the first character", "\xE4\xB8\xAD", 1, 0},
        {"nothing kept", "abc", 0, 0},
        {"0xFE before the continuation bytes: cut at the limit",
         "\xFE\x80\x80"
         "a",
         2, 2},
        {"six continuation bytes: cut at the limit",
         "\xFD\x80\x80\x80\x80\x80\x80"
         "b",
         6, 6},
        {"five continuation bytes then a lead",
         "\xFD\x80\x80\x80\x80\x80\x80"
         "b",
         5, 0},
        {"continuation bytes back to the start: cut at the limit",
         "\x80\x80\x80"
         "a",
         2, 2},
    };
    for (const TruncateCase &c : cases) {
        // The function shortens its argument in place, so each case works on a copy and c.text
        // stays available for comparison.
        std::string buffer = c.text;
        EXPECT_EQ(utf8_truncate(buffer.data(), c.max_len), c.result) << c.name;
        // The std::string keeps its old size; strlen finds the zero byte that the truncation
        // wrote.
        EXPECT_EQ(strlen(buffer.c_str()), c.result) << c.name;
        EXPECT_EQ(buffer.compare(0, c.result, c.text, 0, c.result), 0) << c.name;
    }
    EXPECT_EQ(utf8_truncate(nullptr, 3), 0u);
}

} // namespace
