// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Whole-string conversion between UTF-8, UCS-2 and GB2312.
//
// Each converter pairs a source, which reads units from the input under its
// encoding's rules (where the input ends, what is dropped), with a sink,
// which writes units under the output's rules (what fits, the terminator).
// The two-stage converters UTF-8 <-> GB2312 are defined as going through a
// 256-byte UCS-2 buffer: at most 127 units pass, and the second stage stops
// at a zero unit. They run as one pass with exactly those limits, so no
// unit is written twice; GB2312 -> UTF-8 as a loop of its own.
#include <limits.h>

#include "corekit/charset/charset.h"
#include "corekit/charset/charset_internal.h"

using namespace corekit::charset_detail;

namespace {

constexpr int kStagedUnits = 127; // 256 bytes of UCS-2 less the terminator

// UTF-8 of src_len bytes, after a byte order mark; ends at a zero byte. A
// last sequence cut short by the end of the input, or decoding to the
// replacement (other than EF BF BF itself), is dropped.
class Utf8Source {
public:
    Utf8Source(const char *src, int src_len) : in_(reinterpret_cast<const uint8_t *>(src)), len_(src_len)
    {
        if (len_ > 2 && starts_with_bom(in_)) {
            in_ += 3;
            len_ -= 3;
        }
    }
    bool next(uint16_t *unit)
    {
        if (pos_ >= len_ || in_[pos_] == 0)
            return false;
        // ASCII, and three-byte characters away from the end (Chinese
        // text), take paths of their own whose step is known without
        // looking at the length table; neither is ever dropped.
        const uint8_t lead = in_[pos_];
        if (lead < 0x80) {
            *unit = lead;
            pos_ += 1;
            return true;
        }
        if (__builtin_expect_with_probability(utf8_length(lead) == 3 && pos_ + 3 < len_, 1, 0.99)) {
            *unit = decode_utf8_sequence(in_ + pos_, 3);
            pos_ += 3;
            return true;
        }
        const int length = utf8_length(lead);
        const int bytes = utf8_sequence_bytes(length);
        if (pos_ + bytes > len_)
            return false; // never read past the input
        *unit = decode_utf8_sequence(in_ + pos_, length);
        if (pos_ + bytes == len_ && *unit == kReplacement && !is_encoded_ffff(in_ + pos_, bytes))
            return false;
        pos_ += bytes;
        return true;
    }

private:
    static bool is_encoded_ffff(const uint8_t *s, int bytes)
    {
        return bytes == 3 && s[0] == 0xEF && s[1] == 0xBF && s[2] == 0xBF;
    }
    const uint8_t *in_;
    int len_;
    int pos_ = 0;
};

// GB2312 of src_len bytes. A zero byte is a unit like any byte below 0x80;
// a byte of 0x80 or more is a code with the next byte, or the replacement
// on its own; a lone one at the end is dropped.
class Gb2312Source {
public:
    Gb2312Source(const char *src, int src_len) : in_(reinterpret_cast<const uint8_t *>(src)), len_(src_len) {}
    bool next(uint16_t *unit)
    {
        if (pos_ >= len_)
            return false;
        const uint8_t lead = in_[pos_];
        if (lead < 0x80) {
            *unit = lead;
            pos_ += 1;
            return true;
        }
        if (pos_ + 1 == len_)
            return false;
        *unit = gb2312_to_unit(lead, in_[pos_ + 1]);
        // Said to be rare, so that this stays a branch: with a select the
        // next position would wait for the table look-up.
        if (__builtin_expect_with_probability(*unit == kReplacement, 0, 0.999))
            pos_ += 1; // the next byte is looked at afresh
        else
            pos_ += 2;
        return true;
    }

private:
    const uint8_t *in_;
    int len_;
    int pos_ = 0;
};

// Whole UCS-2 units within src_len bytes (INT_MAX: up to the zero unit).
class Ucs2Source {
public:
    Ucs2Source(const unsigned char *src, int src_len) : in_(src), len_(src_len) {}
    bool next(uint16_t *unit)
    {
        if (len_ - consumed_ < 2)
            return false;
        *unit = load_unit(in_ + consumed_);
        consumed_ += 2;
        return true;
    }

private:
    const unsigned char *in_;
    int len_;
    int consumed_ = 0;
};

// UCS-2 into dst_size bytes: units while one more and the zero unit fit.
class Ucs2Sink {
public:
    Ucs2Sink(unsigned char *dst, int dst_size) : out_(dst), room_(dst_size - dst_size % 2 - 2) {}
    bool put(uint16_t unit)
    {
        if (pos_ >= room_)
            return false;
        store_unit(out_ + pos_, unit);
        pos_ += 2;
        return true;
    }
    int finish()
    {
        store_unit(out_ + pos_, 0);
        return pos_ + 2;
    }

private:
    unsigned char *out_;
    int room_;
    int pos_ = 0;
};

// Byte text into dst_size bytes (at least 1), ended by a zero byte that
// always keeps its place: a character is written whole or not at all.
class ZeroEndedSink {
public:
    int finish()
    {
        out_[pos_] = 0;
        return pos_ + 1;
    }

protected:
    ZeroEndedSink(char *dst, int dst_size) : out_(reinterpret_cast<uint8_t *>(dst)), size_(dst_size) {}
    // Bytes free in front of the zero byte.
    int room() const { return size_ - 1 - pos_; }

    uint8_t *out_;
    int size_;
    int pos_ = 0;
};

class Utf8Sink : public ZeroEndedSink {
public:
    Utf8Sink(char *dst, int dst_size) : ZeroEndedSink(dst, dst_size) {}
    bool put(uint16_t unit)
    {
        const int written = encode_utf8(out_ + pos_, room(), unit);
        pos_ += written;
        return written > 0;
    }
};

// A unit GB2312 lacks becomes 0xFF 0xFF.
class Gb2312Sink : public ZeroEndedSink {
public:
    Gb2312Sink(char *dst, int dst_size) : ZeroEndedSink(dst, dst_size) {}
    bool put(uint16_t unit)
    {
        if (unit < 0x80) {
            if (room() < 1)
                return false;
            out_[pos_++] = static_cast<uint8_t>(unit);
            return true;
        }
        if (room() < 2)
            return false;
        const uint16_t code = unit_to_gb2312(unit);
        out_[pos_] = code != 0 ? static_cast<uint8_t>(code >> 8) : 0xFF;
        out_[pos_ + 1] = code != 0 ? static_cast<uint8_t>(code & 0xFF) : 0xFF;
        pos_ += 2;
        return true;
    }
};

enum class AtZeroUnit { Write, Stop };

// Moves up to max_units units from source to sink; returns sink's result.
template <typename Source, typename Sink>
int pump(Source source, Sink sink, int max_units, AtZeroUnit at_zero)
{
    uint16_t unit;
    for (int n = 0; n < max_units && source.next(&unit); n++) {
        if (unit == 0 && at_zero == AtZeroUnit::Stop)
            break;
        if (!sink.put(unit))
            break;
    }
    return sink.finish();
}

// The GB2312 converters keep their positions in signed 16 bits.
int gb2312_room(int dst_size)
{
    return dst_size < kMaxGb2312Output ? dst_size : kMaxGb2312Output;
}

} // namespace

extern "C" int charsetUTF8ToUCS2String(unsigned char *dst, int dst_size, const char *src, int src_len)
{
    if (dst == nullptr || src == nullptr || dst_size < 2)
        return 0;
    return pump(Utf8Source(src, src_len), Ucs2Sink(dst, dst_size), INT_MAX, AtZeroUnit::Write);
}

extern "C" int charsetUCS2ToUTF8String(char *dst, int dst_size, const unsigned char *src, int src_len)
{
    if (dst == nullptr || src == nullptr || dst_size < 1)
        return 0;
    return pump(Ucs2Source(src, src_len), Utf8Sink(dst, dst_size), INT_MAX, AtZeroUnit::Stop);
}

extern "C" int16_t charsetGB2312ToUCS2String(unsigned char *dst, int dst_size, const char *src, int src_len)
{
    if (dst == nullptr || src == nullptr || src_len <= 0 || dst_size <= 1)
        return 0;
    return static_cast<int16_t>(
        pump(Gb2312Source(src, src_len), Ucs2Sink(dst, gb2312_room(dst_size)), INT_MAX, AtZeroUnit::Write));
}

extern "C" int16_t charsetUCS2ToGB2312String(char *dst, int dst_size, const unsigned char *src)
{
    if (dst == nullptr || src == nullptr || dst_size <= 1)
        return 0;
    return static_cast<int16_t>(
        pump(Ucs2Source(src, INT_MAX), Gb2312Sink(dst, gb2312_room(dst_size)), INT_MAX, AtZeroUnit::Stop));
}

extern "C" int16_t charsetUTF8ToGB2312String(char *dst, int dst_size, const char *src, int src_len)
{
    if (dst == nullptr || src == nullptr || dst_size <= 1)
        return 0;
    return static_cast<int16_t>(
        pump(Utf8Source(src, src_len), Gb2312Sink(dst, gb2312_room(dst_size)), kStagedUnits, AtZeroUnit::Stop));
}

// Gb2312Source into Utf8Sink with the two-stage limits, written out as one
// loop for speed: ASCII is told apart once (not again by the encoder) and
// positions are pointers.
extern "C" int charsetGB2312ToUTF8String(char *dst, int dst_size, const char *src, int src_len)
{
    if (dst == nullptr || src == nullptr || src_len <= 0 || dst_size < 1)
        return 0;
    const uint8_t *in = reinterpret_cast<const uint8_t *>(src);
    const uint8_t *const in_end = in + src_len;
    uint8_t *const out_begin = reinterpret_cast<uint8_t *>(dst);
    uint8_t *out = out_begin;
    uint8_t *const out_last = out_begin + dst_size - 1; // kept for the zero byte
    for (int units = 0; units < kStagedUnits && in < in_end; units++) {
        const uint8_t lead = *in;
        if (lead < 0x80) {
            if (lead == 0 || out == out_last)
                break;
            *out++ = lead;
            in += 1;
            continue;
        }
        if (in + 1 == in_end)
            break;
        const uint16_t unit = gb2312_to_unit(lead, in[1]);
        const int written = encode_utf8_multibyte(out, static_cast<int>(out_last - out), unit);
        if (written == 0)
            break;
        out += written;
        // A branch, as in Gb2312Source (a helper returning the step became
        // a select there and cost a third of the speed).
        if (__builtin_expect_with_probability(unit == kReplacement, 0, 0.999))
            in += 1;
        else
            in += 2;
    }
    *out = 0;
    return static_cast<int>(out - out_begin) + 1;
}
