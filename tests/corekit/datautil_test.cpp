// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Checksum, CRC-16, MAC and hexadecimal text, 64-bit byte order.
#include "corekit/datautil/datautil.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

uint16_t checksum_of(const std::vector<uint8_t> &bytes)
{
    return checksum(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// The checksum as RFC 1071 defines it: the one's complement of the one's
// complement sum of the big-endian 16-bit words. The host-order result
// equals it with its bytes in memory order.
uint16_t rfc1071_in_memory_order(const std::vector<uint8_t> &bytes)
{
    // The carry is folded back after each word, so the sum stays within 16 bits between steps and
    // no length can overflow it. FF FF FF gives FFFF + FF00 = 1FEFF, folded to FF00.
    uint32_t sum = 0;
    for (size_t i = 0; i < bytes.size(); i += 2) {
        // A last byte without a partner is the high half of its word, padded with zero.
        sum += static_cast<uint32_t>(bytes[i] << 8 | (i + 1 < bytes.size() ? bytes[i + 1] : 0));
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    const uint16_t value = static_cast<uint16_t>(~sum);
    // Laid out high byte first and then read back as a host integer. For 01 02 the complement is
    // FEFD, in memory FE FD, which a little-endian machine reads as 0xFDFE.
    const uint8_t memory[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)};
    uint16_t host;
    memcpy(&host, memory, sizeof host);
    return host;
}

struct ChecksumCase {
    const char *name;
    std::vector<uint8_t> bytes;
    uint16_t little_endian_result;
};

TEST(DatautilChecksum, IsTheInternetChecksumInMemoryOrder)
{
    const ChecksumCase cases[] = {
        {"two bytes", {0x01, 0x02}, 0xFDFE},
        {"one byte is the low-addressed half", {0x01}, 0xFFFE},
        {"no bytes", {}, 0xFFFF},
        // RFC 1071, section 3: the sum of these words is ddf2 (big-endian).
        {"RFC 1071 example", {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}, 0x0D22},
        {"odd length with carry", {0xFF, 0xFF, 0xFF}, 0xFF00},
        {"all ones sum to negative zero", {0xFF, 0xFF}, 0x0000},
    };
    for (const ChecksumCase &c : cases) {
        EXPECT_EQ(checksum_of(c.bytes), rfc1071_in_memory_order(c.bytes)) << c.name;
        // The literal results hold for little-endian hosts only; the comparison with the reference
        // above holds for either order.
        if (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
            EXPECT_EQ(checksum_of(c.bytes), c.little_endian_result) << c.name;
        }
    }
    // A null pointer gives the same result as no bytes, whatever the length says.
    EXPECT_EQ(checksum(nullptr, 4), 0xFFFF);
}

TEST(DatautilChecksum, LongDataLosesNoCarry)
{
    // 2^17 + 3 words of 0xFFFF overflow a 32-bit sum.
    const std::vector<uint8_t> bytes(2 * ((1u << 17) + 3) + 1, 0xFF);
    EXPECT_EQ(checksum_of(bytes), rfc1071_in_memory_order(bytes));
    // An odd length with varying bytes, so that the padding of the last byte and the order within
    // a word count too, which equal bytes would not show.
    std::vector<uint8_t> mixed(300001);
    for (size_t i = 0; i < mixed.size(); i++)
        mixed[i] = static_cast<uint8_t>(i * 7 + 3);
    EXPECT_EQ(checksum_of(mixed), rfc1071_in_memory_order(mixed));
}

// The field must be zero while the sum is taken. The result is then copied in without a byte swap,
// as it is already in memory order. Summing the finished header gives FFFF, whose complement is 0,
// and that is how a receiver checks it.
TEST(DatautilChecksum, ResultStoredInAHeaderChecksTheWholeToZero)
{
    // An IPv4 header with its checksum field zeroed, then filled in.
    uint8_t header[20] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                          0x00, 0x00, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7};
    const uint16_t sum = checksum(header, sizeof header);
    memcpy(header + 10, &sum, sizeof sum);
    EXPECT_EQ(header[10], 0xB8); // the published value of this header: b861
    EXPECT_EQ(header[11], 0x61);
    EXPECT_EQ(checksum(header, sizeof header), 0);
}

// CRC-16/ARC one bit at a time, straight from its definition.
uint16_t crc16_bitwise(const uint8_t *p, size_t len)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < len; i++) {
        // The byte enters at the low end because this CRC works from the lowest bit up; 0xA001 is
        // the polynomial 0x8005 with its bits reversed to match.
        crc ^= p[i];
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 1) ? static_cast<uint16_t>(crc >> 1 ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

TEST(DatautilCrc16, ReferenceValues)
{
    EXPECT_EQ(crc16("123456789", 9), 0xBB3D); // the published check value
    EXPECT_EQ(crc16("A", 1), 0x30C0);
    // With a start value of 0, zero bytes leave the CRC at 0, so it does not depend on how many
    // there are.
    EXPECT_EQ(crc16("\0\0\0", 3), 0x0000);
    std::vector<uint8_t> bytes(1001);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = static_cast<uint8_t>(i * 131 + 17);
    // Odd and even lengths, from a single byte to the whole buffer, against the bitwise reference.
    for (size_t len : {1u, 2u, 7u, 255u, 1001u})
        EXPECT_EQ(crc16(bytes.data(), static_cast<int>(len)), crc16_bitwise(bytes.data(), len)) << len;
}

// The 0 of a refusal is also a possible CRC, for example of zero bytes, so a caller cannot tell
// the two apart by the result. An empty second range is refused as well; it does not yield the CRC
// of the first.
TEST(DatautilCrc16, RefusesNullAndEmpty)
{
    EXPECT_EQ(crc16("123", 0), 0);
    EXPECT_EQ(crc16("123", -1), 0);
    EXPECT_EQ(crc16(nullptr, 3), 0);
    EXPECT_EQ(crc16_second("12345", 5, "6789", 0), 0);
    EXPECT_EQ(crc16_second("12345", 0, "6789", 4), 0);
    EXPECT_EQ(crc16_second("12345", 5, "6789", -4), 0);
    EXPECT_EQ(crc16_second(nullptr, 5, "6789", 4), 0);
    EXPECT_EQ(crc16_second("12345", 5, nullptr, 4), 0);
}

TEST(DatautilCrc16, SecondRangeContinuesTheFirstAtEverySplit)
{
    EXPECT_EQ(crc16_second("12345", 5, "6789", 4), 0xBB3D);
    std::vector<uint8_t> bytes(64);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    const uint16_t whole = crc16(bytes.data(), static_cast<int>(bytes.size()));
    // Runs from 1 to 63, since crc16_second refuses a range of length 0 on either side.
    for (int split = 1; split < static_cast<int>(bytes.size()); split++)
        EXPECT_EQ(crc16_second(bytes.data(), split, bytes.data() + split, static_cast<int>(bytes.size()) - split),
                  whole)
            << split;
}

struct MacTextCase {
    const char *name;
    const char *text;
    int result;
    std::vector<uint8_t> stored; // the bytes written, in front of untouched 0xEE
};

TEST(DatautilMac, TextToBytes)
{
    // One hyphen may stand in front of any pair, even the first; a second one is taken for a digit
    // and refused. Bytes are stored pair by pair, so a failure leaves the pairs already read:
    // "001122" returns -1 with three bytes written. A pair with a bad low digit stores nothing.
    const MacTextCase cases[] = {
        {"lower case", "a0b1c2d3e4f5", 0, {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}},
        {"upper case with hyphens", "A0-B1-C2-D3-E4-F5", 0, {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}},
        {"some hyphens", "-00-11223344-55", 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
        {"anything after the twelfth digit", "00112233445566zz", 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
        {"colons refused", "A0:B1:C2:D3:E4:F5", -1, {0xA0}},
        {"two hyphens refused", "00--11", -1, {0x00}},
        {"short text refused", "001122", -1, {0x00, 0x11, 0x22}},
        {"bad low digit", "0g", -1, {}},
        {"empty", "", -1, {}},
    };
    for (const MacTextCase &c : cases) {
        uint8_t mac[6];
        memset(mac, 0xEE, sizeof mac);
        EXPECT_EQ(mac_to_hex(c.text, mac), c.result) << c.name;
        std::vector<uint8_t> expected = c.stored;
        // Fills up with the same 0xEE as the buffer, so the comparison also proves that the
        // remaining bytes were not touched.
        expected.resize(6, 0xEE);
        EXPECT_EQ(std::vector<uint8_t>(mac, mac + 6), expected) << c.name;
    }
    uint8_t mac[6];
    EXPECT_EQ(mac_to_hex(nullptr, mac), -1);
    EXPECT_EQ(mac_to_hex("a0b1c2d3e4f5", nullptr), -1);
}

TEST(DatautilMac, BytesToText)
{
    const uint8_t mac[6] = {0xA0, 0xB1, 0x0C, 0xD3, 0xE4, 0x05};
    // Twelve digits, five hyphens and the zero byte make 18.
    char text[18];
    EXPECT_EQ(hex_to_mac(text, sizeof text, mac), 0);
    EXPECT_STREQ(text, "A0-B1-0C-D3-E4-05");

    // One byte short: the call must refuse before writing, not cut the text.
    char small[17];
    memset(small, 'x', sizeof small);
    EXPECT_EQ(hex_to_mac(small, sizeof small, mac), -1);
    EXPECT_EQ(std::string(small, sizeof small), std::string(sizeof small, 'x'));
    EXPECT_EQ(hex_to_mac(nullptr, 18, mac), -1);
    EXPECT_EQ(hex_to_mac(text, 18, nullptr), -1);

    uint8_t back[6];
    ASSERT_EQ(mac_to_hex(text, back), 0);
    EXPECT_EQ(memcmp(back, mac, 6), 0);
}

TEST(DatautilHex, BytesToText)
{
    const uint8_t bytes[] = {0x00, 0xAB, 0x7F};
    char text[8];
    // Two digits for each byte plus the zero: 2 * 2 + 1 = 5 is the smallest room accepted.
    EXPECT_EQ(bytes_to_hex_str(bytes, 2, text, 5), 0);
    // Compared over five bytes, so the terminator is checked along with the digits.
    EXPECT_EQ(std::string(text, 5), std::string("00AB\0", 5));

    memset(text, 'x', sizeof text);
    EXPECT_EQ(bytes_to_hex_str(bytes, 2, text, 4), -1);
    EXPECT_EQ(text[0], 'x');
    // No bytes still need room for the terminator, so size 1 succeeds and size 0 below does not.
    EXPECT_EQ(bytes_to_hex_str(bytes, 0, text, 1), 0);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(bytes_to_hex_str(bytes, 0, text, 0), -1);
    // 2 * n + 1 would wrap to 1 in 32 bits; still far too small.
    EXPECT_EQ(bytes_to_hex_str(bytes, 0x80000000u, text, 2), -1);
    EXPECT_EQ(bytes_to_hex_str(nullptr, 2, text, 8), -1);
    EXPECT_EQ(bytes_to_hex_str(bytes, 2, nullptr, 8), -1);
}

struct HexTextCase {
    const char *name;
    const char *text;
    // Counts bytes of dst; the text has to supply twice as many digits.
    unsigned int n;
    int result;
    std::vector<uint8_t> bytes; // all n bytes of dst afterwards
};

TEST(DatautilHex, TextToBytes)
{
    // Unlike mac_to_hex, a failure here can leave half a byte: "12Ag" stores 0xA0 for the pair
    // whose low digit is bad. A digit error clears what follows, as "12g0" shows, but text shorter
    // than 2n is refused up front and leaves dst as it was.
    const HexTextCase cases[] = {
        {"both cases", "00aBfF", 3, 0, {0x00, 0xAB, 0xFF}},
        {"characters after 2n ignored", "0102zz", 2, 0, {0x01, 0x02}},
        {"bad low digit: byte cleared", "0g", 1, -1, {0x00}},
        {"bad low digit keeps the high half", "12Ag", 2, -1, {0x12, 0xA0}},
        {"bad high digit: rest cleared", "12g0", 2, -1, {0x12, 0x00}},
        {"text too short: untouched", "123", 2, -1, {0xEE, 0xEE}},
    };
    for (const HexTextCase &c : cases) {
        std::vector<uint8_t> dst(c.n, 0xEE);
        EXPECT_EQ(hex_str_to_bytes(dst.data(), c.text, c.n), c.result) << c.name;
        EXPECT_EQ(dst, c.bytes) << c.name;
    }
    uint8_t dst[2];
    EXPECT_EQ(hex_str_to_bytes(nullptr, "00", 1), -1);
    EXPECT_EQ(hex_str_to_bytes(dst, nullptr, 1), -1);
    // 2 * n would wrap on a 32-bit size_t: no text is that long.
    EXPECT_EQ(hex_str_to_bytes(dst, "0000", 0x80000001u), -1);
}

TEST(DatautilByteOrder, SixtyFourBitsTravelBigEndian)
{
    const uint64_t value = 0x0102030405060708ull;
    const uint64_t wire = htonll(value);
    uint8_t bytes[8];
    // Copied out as bytes to see the order in memory, which must be 01 to 08 on a host of either
    // byte order.
    memcpy(bytes, &wire, sizeof bytes);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(bytes[i], i + 1) << i;
    if (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
        EXPECT_EQ(wire, 0x0807060504030201ull);
    }
    EXPECT_EQ(ntohll(wire), value);
    // The top bit is set here, so a sign extension or a lost high half in the swaps would show.
    EXPECT_EQ(ntohll(htonll(0xFEDCBA9876543210ull)), 0xFEDCBA9876543210ull);
}

} // namespace
