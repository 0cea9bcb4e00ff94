// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Character-set conversion next to glibc's iconv on the same mixed
// Chinese/ASCII text in the same run, and the CRC-16 cost per byte.
//
// The two-stage UTF-8 <-> GB2312 converters take at most 127 characters a
// call, so both sides convert the text in pieces of up to 127 characters;
// the UCS-2 <-> GB2312 converters take the whole text (16000 characters)
// at once. Each figure, in processor time, is the median of several
// rounds, ours and iconv's alternating so both see the same machine load.
// Outputs are compared with iconv's before timing.
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "corekit/charset/charset.h"
#include "corekit/datautil/datautil.h"

namespace {

// What a camera puts on screen and in its logs.
const char kParagraph[] =
    "通道01 前门摄像机: 检测到移动目标 (Motion detected) 时间 2024-05-01 08:30:15, 区域 3, 灵敏度 80%。"
    "录像已保存到 SD 卡 /mnt/sd/rec/20240501/083015.mp4, 请及时查看。云台已转到预置点 2 (pan 120.5, "
    "tilt -15.0)。网络状态: 已连接 Wi-Fi \"Home-5G\", 信号强度 -52 dBm。设备名称: 客厅看护摄像头, "
    "固件版本 V2.3.17 build 0412。夜视模式已开启, 红外补光灯亮度 60%。";

constexpr int kPieceChars = 127;
constexpr int kLongTextChars = 16000; // the UCS-2 form stays below 32767 bytes
// Odd, so the sorted middle entry, index 9 / 2 = 4, has four rounds on either side.
constexpr int kRounds = 9;

// Processor time of this (the only) thread: what a conversion costs the
// board's one core, whatever else the machine runs.
double now_s()
{
    struct timespec ts = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Valid only for lead bytes of characters up to three bytes long, which covers the text used here:
// 0x53 ('S') gives 1, and 0xE9, the first byte of 通, gives 3. A continuation byte must not be
// passed in.
int utf8_sequence_bytes(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    return lead < 0xE0 ? 2 : 3;
}

// The paragraph repeated until it has chars characters.
std::string utf8_text(int chars)
{
    std::string text;
    const std::string paragraph = kParagraph;
    // Copies whole characters only. Since the paragraph ends on a character boundary, the modulo
    // brings pos back to exactly 0 and never into the middle of a sequence.
    for (size_t pos = 0; chars > 0; chars--) {
        const int n = utf8_sequence_bytes(static_cast<unsigned char>(paragraph[pos]));
        text.append(paragraph, pos, static_cast<size_t>(n));
        pos = (pos + static_cast<size_t>(n)) % paragraph.size();
    }
    return text;
}

// Pieces of at most kPieceChars characters.
std::vector<std::string> utf8_pieces(const std::string &text)
{
    std::vector<std::string> pieces;
    size_t pos = 0;
    while (pos < text.size()) {
        // Counts characters but advances by bytes, so no piece splits a sequence. 16000 characters
        // make 125 full pieces (15875 characters) and a last one of 125.
        size_t end = pos;
        for (int c = 0; c < kPieceChars && end < text.size(); c++)
            end += static_cast<size_t>(utf8_sequence_bytes(static_cast<unsigned char>(text[end])));
        pieces.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return pieces;
}

// Owns one conversion descriptor and ends the program on any failure, so callers have no error to
// check. Pass it by reference: a copy would close the same descriptor again.
class Iconv {
public:
    Iconv(const char *to, const char *from) : cd_(iconv_open(to, from))
    {
        // iconv_open reports failure as -1 cast to iconv_t, not as a null pointer.
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            fprintf(stderr, "iconv_open(%s, %s) failed\n", to, from);
            exit(1);
        }
    }
    ~Iconv() { iconv_close(cd_); }
    // Converts in into out (out_size bytes); returns the bytes written.
    size_t convert(const std::string &in, char *out, size_t out_size)
    {
        // iconv takes a non-const pointer to its input but only reads through it.
        char *src = const_cast<char *>(in.data());
        size_t src_left = in.size();
        char *dst = out;
        size_t dst_left = out_size;
        // A full output buffer also returns -1, so out_size must cover the whole result. The
        // encodings used here carry no shift state, which is why the descriptor can be reused
        // without a reset between calls.
        if (iconv(cd_, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1) || src_left != 0) {
            fprintf(stderr, "iconv failed on the benchmark text\n");
            exit(1);
        }
        return static_cast<size_t>(dst - out);
    }

private:
    iconv_t cd_;
};

std::string convert_all(Iconv &cd, const std::string &in)
{
    // Ample for the conversions here: the steepest growth is one ASCII byte becoming two in UCS-2,
    // and a two-byte GB2312 character becomes three bytes of UTF-8.
    std::vector<char> out(4 * in.size() + 16);
    return std::string(out.data(), cd.convert(in, out.data(), out.size()));
}

// Being volatile, it forces each result to be used, so the compiler cannot drop the conversions
// being timed.
volatile size_t g_sink;

// Median seconds of one pass of each, alternating.
template <typename Ours, typename Theirs>
void compare(const char *what, double bytes_per_pass, int passes, Ours ours, Theirs theirs)
{
    double ours_s[kRounds];
    double theirs_s[kRounds];
    for (int r = 0; r < kRounds; r++) {
        double start = now_s();
        for (int i = 0; i < passes; i++)
            ours();
        ours_s[r] = (now_s() - start) / passes;
        start = now_s();
        for (int i = 0; i < passes; i++)
            theirs();
        theirs_s[r] = (now_s() - start) / passes;
    }
    std::sort(ours_s, ours_s + kRounds);
    std::sort(theirs_s, theirs_s + kRounds);
    // Megabytes are 10^6 bytes of input: 40000 bytes in 0.0001 s is 400 MB/s. A ratio above 1 in
    // the last column means ours was faster.
    const double ours_mb = bytes_per_pass / ours_s[kRounds / 2] / 1e6;
    const double theirs_mb = bytes_per_pass / theirs_s[kRounds / 2] / 1e6;
    printf("%-44s %9.1f MB/s %9.1f MB/s %7.2fx\n", what, ours_mb, theirs_mb, ours_mb / theirs_mb);
}

void expect_same(const char *what, const std::string &ours, const std::string &theirs)
{
    if (ours != theirs) {
        fprintf(stderr, "%s: output differs from iconv's\n", what);
        exit(1);
    }
}

// iconv produces the GB2312 form of each piece once, up front. That form is the reference for our
// first direction and the input for the second, so the text must survive the trip both ways.
void bench_pieces(const std::string &text)
{
    const std::vector<std::string> utf8 = utf8_pieces(text);
    Iconv to_gb("GB2312", "UTF-8");
    Iconv to_utf8("UTF-8", "GB2312");
    std::vector<std::string> gb;
    double utf8_bytes = 0;
    double gb_bytes = 0;
    for (const std::string &piece : utf8) {
        gb.push_back(convert_all(to_gb, piece));
        utf8_bytes += static_cast<double>(piece.size());
        gb_bytes += static_cast<double>(gb.back().size());
    }
    // A piece of 127 characters needs at most 381 bytes in UTF-8 and 254 in GB2312, so either
    // result fits with its terminator.
    char out[1024];
    for (size_t i = 0; i < utf8.size(); i++) {
        const int n = charsetUTF8ToGB2312String(out, sizeof out, utf8[i].data(), static_cast<int>(utf8[i].size()));
        // Our count is one more than the text's bytes, hence n - 1: a result of two bytes returns
        // 3. The same holds for m below.
        expect_same("UTF-8 -> GB2312", std::string(out, static_cast<size_t>(n - 1)), gb[i]);
        const int m = charsetGB2312ToUTF8String(out, sizeof out, gb[i].data(), static_cast<int>(gb[i].size()));
        expect_same("GB2312 -> UTF-8", std::string(out, static_cast<size_t>(m - 1)), utf8[i]);
    }
    printf("%zu pieces of up to %d characters, %.0f bytes of UTF-8, %.0f of GB2312\n", utf8.size(), kPieceChars,
           utf8_bytes, gb_bytes);
    printf("%-44s %14s %14s %8s\n", "(input bytes per second)", "corekit", "iconv", "ratio");

    // Speed is measured on input bytes, so this direction is given the UTF-8 size and the next one
    // the GB2312 size.
    compare(
        "UTF-8 -> GB2312, 127-character calls", utf8_bytes, 300,
        [&] {
            for (const std::string &p : utf8)
                g_sink = g_sink + static_cast<size_t>(
                                      charsetUTF8ToGB2312String(out, sizeof out, p.data(), static_cast<int>(p.size())));
        },
        [&] {
            for (const std::string &p : utf8)
                g_sink = g_sink + to_gb.convert(p, out, sizeof out);
        });
    compare(
        "GB2312 -> UTF-8, 127-character calls", gb_bytes, 300,
        [&] {
            for (const std::string &p : gb)
                g_sink = g_sink + static_cast<size_t>(
                                      charsetGB2312ToUTF8String(out, sizeof out, p.data(), static_cast<int>(p.size())));
        },
        [&] {
            for (const std::string &p : gb)
                g_sink = g_sink + to_utf8.convert(p, out, sizeof out);
        });
}

void bench_long(const std::string &text)
{
    Iconv utf8_to_ucs2("UCS-2LE", "UTF-8");
    Iconv to_gb("GB2312", "UCS-2LE");
    Iconv to_ucs2("UCS-2LE", "GB2312");
    // charsetUCS2ToGB2312String is given no input length, so the text needs a zero unit at its
    // end. iconv gets the text without it, as it would convert the terminator too.
    const std::string ucs2 = convert_all(utf8_to_ucs2, text) + std::string(2, '\0');
    const std::string gb = convert_all(to_gb, ucs2.substr(0, ucs2.size() - 2));
    const unsigned char *ucs2_in = reinterpret_cast<const unsigned char *>(ucs2.data());
    std::vector<char> out(65536);
    // A second view of the same buffer: what is written through out_units is read back through out
    // for the comparison.
    unsigned char *out_units = reinterpret_cast<unsigned char *>(out.data());

    const int n = charsetUCS2ToGB2312String(out.data(), 32767, ucs2_in);
    expect_same("UCS-2 -> GB2312", std::string(out.data(), static_cast<size_t>(n - 1)), gb);
    const int m = charsetGB2312ToUCS2String(out_units, 32767, gb.data(), static_cast<int>(gb.size()));
    // Unlike the n - 1 above, m is used whole, because it counts the two-byte terminator that ucs2
    // also carries: 16000 characters give 32002.
    expect_same("GB2312 -> UCS-2", std::string(out.data(), static_cast<size_t>(m)), ucs2);
    printf("whole text of %d characters: %zu bytes of UCS-2, %zu of GB2312\n", kLongTextChars, ucs2.size() - 2,
           gb.size());

    // Cut once outside the timed code, so iconv's passes do not pay for the copy.
    const std::string ucs2_body = ucs2.substr(0, ucs2.size() - 2);
    compare(
        "UCS-2 -> GB2312, whole text", static_cast<double>(ucs2_body.size()), 500,
        [&] { g_sink = g_sink + static_cast<size_t>(charsetUCS2ToGB2312String(out.data(), 32767, ucs2_in)); },
        [&] { g_sink = g_sink + to_gb.convert(ucs2_body, out.data(), out.size()); });
    compare(
        "GB2312 -> UCS-2, whole text", static_cast<double>(gb.size()), 500,
        [&] {
            g_sink = g_sink + static_cast<size_t>(
                                  charsetGB2312ToUCS2String(out_units, 32767, gb.data(), static_cast<int>(gb.size())));
        },
        [&] { g_sink = g_sink + to_ucs2.convert(gb, out.data(), out.size()); });
}

void bench_crc16()
{
    // A fixed pattern, so that each run hashes the same data: the bytes start at 7, go up by 31
    // and wrap at 256, as from 255 at index 8 to 30 at index 9.
    std::vector<uint8_t> bytes(65536);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = static_cast<uint8_t>(i * 31 + 7);
    const int rounds = 4000;
    // A single stretch over 4000 x 65536 = 262144000 bytes, with no peer and no median. Half a
    // second would print as 1.907 ns/byte and 524.3 MB/s.
    const double start = now_s();
    for (int i = 0; i < rounds; i++)
        g_sink = g_sink + crc16(bytes.data(), static_cast<int>(bytes.size()));
    const double elapsed = now_s() - start;
    const double total = static_cast<double>(rounds) * static_cast<double>(bytes.size());
    printf("crc16 over 64 KiB: %.3f ns/byte, %.1f MB/s\n", elapsed / total * 1e9, total / elapsed / 1e6);
}

} // namespace

// One text feeds both conversion benchmarks. A mismatch exits with status 1 where it is found, so
// the sections after it do not run.
int main()
{
    const std::string text = utf8_text(kLongTextChars);
    bench_pieces(text);
    printf("\n");
    bench_long(text);
    printf("\n");
    bench_crc16();
    return 0;
}
