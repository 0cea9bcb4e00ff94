// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Guessing UTF-8 or GB2312. Probes get heap blocks of exactly the bytes
// they are told about, so the sanitizer builds catch a read past them.
#include "corekit/charset/charset.h"

#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>

namespace {

// Runs probe over a copy of bytes in a block of exactly their length.
template <typename Probe>
int on_exact_copy(const std::string &bytes, Probe probe)
{
    // The block holds bytes.size() bytes without the zero that std::string keeps after its text,
    // so a probe that reads one byte too far leaves the allocation instead of finding that zero.
    std::unique_ptr<char[]> copy(new char[bytes.size() ? bytes.size() : 1]);
    memcpy(copy.get(), bytes.data(), bytes.size());
    return probe(copy.get(), static_cast<int>(bytes.size()));
}

// For the position probes, result is the length of the sequence starting at bytes[0], or 0 when
// none is recognised; for the whole-text probes it is 1 or 0.
struct ProbeCase {
    const char *name;
    std::string bytes; // the candidate and the bytes that follow it
    int result;
};

TEST(CharsetDetect, Utf8SequenceAtAPosition)
{
    // Literals are split where a hex digit follows an escape, because \x takes every hex digit it
    // meets: "\xC3a" would be one escape too large for a char.
    const ProbeCase cases[] = {
        {"ascii", "ab", 1},
        {"0x7F is not counted",
         "\x7F"
         "a",
         0},
        {"no byte follows", "a", 0},
        {"two bytes", "\xC3\xA9", 2},
        {"overlong two bytes", "\xC0\x80", 0},
        {"overlong two bytes for a letter", "\xC1\x81", 0},
        {"lowest two-byte code point", "\xC2\x80", 2},
        {"two-byte lead without continuation",
         "\xC3"
         "a",
         0},
        {"three bytes", "\xE4\xB8\xAD", 3},
        {"three bytes, one byte short", "\xE4\xB8", 0},
        {"overlong three bytes", "\xE0\x9F\xBF", 0},
        {"lowest three-byte code point", "\xE0\xA0\x80", 3},
        {"surrogate accepted", "\xED\xA0\x80", 3},
        {"three-byte lead, bad third byte",
         "\xE4\xB8"
         "a",
         0},
        {"continuation byte", "\x80\x80", 0},
        {"four-byte sequence", "\xF0\x9F\x98\x80", 0},
    };
    // The second argument counts the bytes after the candidate, hence n - 1: for "\xC3\xA9" n is 2
    // and one byte follows. Even an ASCII letter needs a byte after it to be counted.
    for (const ProbeCase &c : cases)
        EXPECT_EQ(on_exact_copy(c.bytes, [](const char *p, int n) { return isUTF8Byte(p, n - 1); }), c.result)
            << c.name;
    EXPECT_EQ(isUTF8Byte("\xE4\xB8\xAD", 1), 0); // rest says the third byte is not there
    EXPECT_EQ(isUTF8Byte("ab", 0), 0);
    EXPECT_EQ(isUTF8Byte(nullptr, 2), 0);
}

TEST(CharsetDetect, Gb2312CodeAtAPosition)
{
    // The cases sit on the edges of the accepted form: 0xF7 is a lead and 0xF8 is not, and a trail
    // may be 0xA1 or 0xFE but not 0xA0 or 0xFF.
    const ProbeCase cases[] = {
        {"hanzi", "\xD6\xD0", 2},
        {"symbol row", "\xA1\xA1", 2},
        {"unassigned code still has the form", "\xA2\xA1", 2},
        {"last row and column", "\xF7\xFE", 2},
        {"empty rows are no lead", "\xAA\xA1", 0},
        {"row past the last", "\xF8\xA1", 0},
        {"trail below 0xA1", "\xB0\xA0", 0},
        {"trail 0xFF", "\xB0\xFF", 0},
        {"no byte follows", "\xB0", 0},
    };
    for (const ProbeCase &c : cases)
        EXPECT_EQ(on_exact_copy(c.bytes, [](const char *p, int n) { return isGB2312Byte(p, n - 1); }), c.result)
            << c.name;
    EXPECT_EQ(isGB2312Byte(nullptr, 1), 0);
}

TEST(CharsetDetect, LooksLikeUtf8)
{
    // The threshold depends on the whole length: a quarter of eight bytes is two, so "ab" before
    // six stray bytes fails and "abc" before five passes.
    const ProbeCase cases[] = {
        {"ascii counts", "abcd", 1},
        {"one byte is too short", "a", 0},
        {"byte order mark decides", "\xEF\xBB\xBF\xFF\xFF\xFF\xFF\xFF", 1},
        {"byte order mark alone is one sequence", "\xEF\xBB\xBF", 1},
        {"hanzi", "\xE4\xB8\xAD\xE6\x96\x87", 1},
        {"gb2312 bytes", "\xD6\xD0\xCE\xC4\xD6\xD0\xCE\xC4", 0},
        {"one of eight", "a\x80\x80\x80\x80\x80\x80\x80", 0},
        {"two of eight is not more than a quarter", "ab\x80\x80\x80\x80\x80\x80", 0},
        {"three of eight", "abc\x80\x80\x80\x80\x80", 1},
        {"last byte never counts",
         "\x80\x80\x80"
         "a",
         0},
    };
    // These probes take the whole length n, not the count of bytes after the first.
    for (const ProbeCase &c : cases)
        EXPECT_EQ(on_exact_copy(c.bytes, isUTF8Bytes), c.result) << c.name;
    EXPECT_EQ(isUTF8Bytes(nullptr, 4), 0);
}

TEST(CharsetDetect, LooksLikeGb2312)
{
    // ASCII alone is no evidence; a code is needed, and a complete UTF-8 hanzi overrides it even
    // when it comes later. In "a\xE4\xB8" the lead 0xE4 has one byte after it where UTF-8 needs
    // two, so the pair is taken as a GB2312 code.
    const ProbeCase cases[] = {
        {"ascii then a code", "ab\xD6\xD0", 1},
        {"utf-8 hanzi rules it out", "ab\xE4\xB8\xAD", 0},
        {"utf-8 after a code still rules it out", "\xD6\xD0\xE4\xB8\xAD", 0},
        {"ascii only", "abcd", 0},
        {"byte order mark rules it out", "\xEF\xBB\xBF\xD6\xD0", 0},
        {"one byte is too short", "\xD6", 0},
        {"code as the whole text", "\xD6\xD0", 1},
        {"utf-8 form with two bytes left is a code", "a\xE4\xB8", 1},
        {"unpaired high bytes",
         "\xD6"
         "a\x80",
         0},
    };
    for (const ProbeCase &c : cases)
        EXPECT_EQ(on_exact_copy(c.bytes, isGB2312Bytes), c.result) << c.name;
    EXPECT_EQ(isGB2312Bytes(nullptr, 4), 0);
}

} // namespace
