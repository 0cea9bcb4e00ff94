// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The GB2312 converters next to glibc's iconv (EUC-CN), which implements
// the same classic mapping: every two-byte input, assigned or not, and
// every UCS-2 unit.
#include "corekit/charset/charset.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <iconv.h>

#include <string>
#include <vector>

namespace {

struct IconvResult {
    std::string out; // what iconv converted
    bool complete;   // all input converted
};

class Iconv {
public:
    Iconv(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~Iconv()
    {
        if (ok())
            iconv_close(cd_);
    }
    // iconv_open reports failure as the value -1 cast to iconv_t, not as a null pointer. The
    // destructor asks the same question, because a descriptor that was never opened must not be
    // closed.
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    IconvResult convert(const std::string &in)
    {
        // A call with null buffers puts the descriptor back in its initial state, so that an input
        // refused halfway cannot affect the next one converted with the same descriptor.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char out[64];
        char *src = const_cast<char *>(in.data());
        size_t src_left = in.size();
        char *dst = out;
        size_t dst_left = sizeof out;
        const size_t rc = iconv(cd_, &src, &src_left, &dst, &dst_left);
        // On a byte it cannot convert, iconv returns -1 but leaves dst behind what it has already
        // written. The result can therefore carry output although complete is false, and the
        // decoding test relies on that.
        return {std::string(out, static_cast<size_t>(dst - out)), rc != static_cast<size_t>(-1) && src_left == 0};
    }

private:
    iconv_t cd_;
};

TEST(CharsetIconv, EveryTwoByteInputDecodesAsIconvDecodesIt)
{
    Iconv decoder("UCS-2LE", "GB2312");
    ASSERT_TRUE(decoder.ok()) << "glibc's GB2312 converter is not installed";
    int assigned = 0;
    // Zero bytes are ordinary input here: code 0x0000 has to give two zero units, as iconv does,
    // and not an empty text.
    for (int code = 0; code <= 0xFFFF; code++) {
        const std::string in = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
        const IconvResult ref = decoder.convert(in);
        unsigned char ours[8];
        // The returned size includes the two-byte terminator, hence at least 2, and n - 2 bytes of
        // text below.
        const int n = charsetGB2312ToUCS2String(ours, sizeof ours, in.data(), 2);
        ASSERT_GE(n, 2);
        const std::string got(reinterpret_cast<char *>(ours), static_cast<size_t>(n - 2));
        if (ref.complete) {
            ASSERT_EQ(got, ref.out) << "code " << std::hex << code;
            assigned += code >= 0x8000 ? 1 : 0;
            continue;
        }
        // iconv stops at a byte it cannot take; up to there both agree, and
        // that byte is a replacement unit for us (or, last and alone, dropped).
        ASSERT_EQ(got.compare(0, ref.out.size(), ref.out), 0) << "code " << std::hex << code;
        const std::string rest = got.substr(ref.out.size());
        // Output of one unit means that the first byte converted alone and iconv stopped at the
        // second: 0x41 0x80 gives 41 00, and nothing may follow it. With no output iconv stopped
        // at the first byte, so our first unit must be 0xFFFF; what comes after that unit is not
        // compared.
        const bool lone_last_byte = ref.out.size() == 2;
        if (lone_last_byte)
            ASSERT_TRUE(rest.empty()) << "code " << std::hex << code;
        else
            ASSERT_EQ(rest.substr(0, 2), std::string("\xFF\xFF")) << "code " << std::hex << code;
    }
    // The loop would also pass if iconv refused every two-byte code, so the number of converted
    // ones is checked too.
    EXPECT_EQ(assigned, 7445);
}

TEST(CharsetIconv, EveryUnitEncodesAsIconvEncodesIt)
{
    Iconv encoder("GB2312", "UCS-2LE");
    ASSERT_TRUE(encoder.ok()) << "glibc's GB2312 converter is not installed";
    // Unit 0 is left out because the source is passed without a length and a zero unit marks its
    // end.
    for (int unit = 1; unit <= 0xFFFF; unit++) {
        const std::string in = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
        const IconvResult ref = encoder.convert(in);
        const unsigned char src[4] = {static_cast<unsigned char>(unit & 0xFF), static_cast<unsigned char>(unit >> 8), 0,
                                      0};
        char ours[4];
        const int n = charsetUCS2ToGB2312String(ours, sizeof ours, src);
        const std::string got(ours, static_cast<size_t>(n - 1));
        // A unit that iconv refuses must come out as the two bytes 0xFF 0xFF. The size n includes
        // one zero byte, which got leaves out.
        ASSERT_EQ(got, ref.complete ? ref.out : std::string("\xFF\xFF")) << "U+" << std::hex << unit;
    }
}

} // namespace
