// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Bus message format: exact bytes, limits, CRC and the receive-side checks.
#include <gtest/gtest.h>

#include <random>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "busline/busline.h"
#include "busline/msg/msg_internal.h"
#include "tests/busline/wire_fixture.h"
#include "tests/fixtures/capture_stdout.h"
#include "tests/fixtures/error_codes.h"

using testkit::BusCode;

namespace {

using testkit::StdoutCapture;
using wiretest::without_lines;

// Checks the bus message packer, header builder, CRC routines and receive-side check against fixed
// bytes, an independent bitwise CRC and each other. Most cases pack into a MsgBuf, then read the
// result through hdr() or at raw offsets: a 20-byte header, the payload, and a four-byte CRC
// directly behind it. The buffer starts zeroed, so a byte that should not have been written shows
// up as non-zero, and whole buffers can be compared. The packer may reuse a payload already in its
// buffer, so in cases that pack twice into one MsgBuf the order of the calls matters.
struct MsgBuf {
    alignas(4) uint8_t bytes[DMS_MSG_MAX_SIZE] = {};
    dms_msg_hdr *hdr() { return reinterpret_cast<dms_msg_hdr *>(bytes); }
};

uint32_t stored_crc(const uint8_t *msg, uint32_t msg_len)
{
    // The trailer follows the payload without padding, so it may be unaligned: a five-byte payload
    // puts it at byte 25. Hence the copy instead of a pointer cast.
    uint32_t crc;
    memcpy(&crc, msg + 20 + msg_len, 4);
    return crc;
}

// Bit at a time, straight from the polynomial: the reference the table-driven
// CRC must match for every length and alignment.
uint32_t reference_crc(const uint8_t *p, size_t len)
{
    // The register starts as all ones and is inverted on return, so an empty input gives
    // ~0xFFFFFFFF, which is 0.
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < len; i++) {
        // Each byte enters at the top of the register and bits leave from the top, so this is the
        // non-reflected form of the CRC.
        c ^= static_cast<uint32_t>(p[i]) << 24;
        for (int bit = 0; bit < 8; bit++)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : (c << 1);
    }
    return ~c;
}

TEST(MsgCrc, MatchesBitwiseReferenceAtEveryLengthAndAlignment)
{
    uint8_t bytes[300];
    // 131 is odd, so the pattern runs through all 256 byte values before it repeats.
    for (size_t i = 0; i < sizeof bytes; i++)
        bytes[i] = static_cast<uint8_t>(i * 131u + 7u);
    for (size_t offset = 0; offset < 4; offset++) {
        // The longest length shrinks as the offset grows, which keeps the slice inside the array:
        // at offset 3 it ends at 297.
        for (size_t len = 0; len + offset <= sizeof bytes; len++)
            ASSERT_EQ(dms_crc32(bytes + offset, static_cast<uint32_t>(len)), reference_crc(bytes + offset, len))
                << "offset " << offset << " length " << len;
    }
}

// The update (carry-less folding where the core has it) and the braided
// tables against the byte table: every message length, and random bytes at
// random offsets from random registers.
TEST(MsgCrc, SlicesMatchTheByteTableAtEveryMessageLength)
{
    // The 16 spare bytes leave room for a message of full length at the largest random offset, 15.
    static uint8_t bytes[DMS_MSG_MAX_SIZE + 16];
    // The fixed seed gives the same bytes, offsets and lengths on each run, so a failure can be
    // repeated.
    std::mt19937 random_bytes(20261225);
    for (uint8_t &b : bytes)
        b = static_cast<uint8_t>(random_bytes());
    for (uint32_t len = 0; len <= DMS_MSG_MAX_SIZE; len++) {
        const uint32_t expected = busline::crc_update_bytewise(busline::kCrcInit, bytes, len);
        // dms_crc32 returns the inverted register while the update functions return the raw one,
        // so only this comparison inverts the expected value.
        ASSERT_EQ(dms_crc32(bytes, len), ~expected) << len;
        ASSERT_EQ(busline::crc_update_tables(busline::kCrcInit, bytes, len), expected) << len;
    }
    for (int round = 0; round < 2000; round++) {
        const uint32_t offset = random_bytes() % 16;
        const uint32_t len = random_bytes() % (DMS_MSG_MAX_SIZE + 1);
        // A random start register stands for a CRC already under way, so the updates must also
        // work when they continue from earlier data and not just from kCrcInit.
        const uint32_t start = random_bytes();
        // One byte changes per round to vary the data. With length 0 it falls just outside the
        // slice but still inside the array.
        bytes[offset + len / 2] = static_cast<uint8_t>(random_bytes());
        const uint32_t expected = busline::crc_update_bytewise(start, bytes + offset, len);
        ASSERT_EQ(busline::crc_update(start, bytes + offset, len), expected)
            << "offset " << offset << " length " << len;
        ASSERT_EQ(busline::crc_update_tables(start, bytes + offset, len), expected)
            << "offset " << offset << " length " << len;
    }
}

// Longer than any message: every length around the edges where paths
// changed or might change, and a stride through the rest up to 40,000.
TEST(MsgCrc, SlicesMatchTheByteTableBeyondTheLongestMessage)
{
    static uint8_t bytes[40000 + 16];
    std::mt19937 random_bytes(20270103);
    for (uint8_t &b : bytes)
        b = static_cast<uint8_t>(random_bytes());
    std::vector<uint32_t> lengths;
    for (uint32_t edge : {8447u * 2, 8448u * 2, 16384u, 8447u * 4, 40000u - 16})
        for (uint32_t len = edge - 20; len <= edge + 16; len++)
            lengths.push_back(len);
    for (uint32_t len = DMS_MSG_MAX_SIZE; len <= 40000; len += 97)
        lengths.push_back(len);
    lengths.push_back(40000);
    for (uint32_t len : lengths) {
        for (uint32_t offset : {0u, 1u, 3u}) {
            const uint32_t expected = busline::crc_update_bytewise(busline::kCrcInit, bytes + offset, len);
            ASSERT_EQ(busline::crc_update_tables(busline::kCrcInit, bytes + offset, len), expected)
                << "offset " << offset << " length " << len;
            ASSERT_EQ(busline::crc_update(busline::kCrcInit, bytes + offset, len), expected)
                << "offset " << offset << " length " << len;
        }
    }
}

TEST(MsgCrc, ZeroShiftEqualsFeedingZeroBytes)
{
    for (uint32_t reg : {0x00000001u, 0x80000000u, 0xDEADBEEFu}) {
        uint32_t fed = reg;
        for (uint32_t count = 0; count <= 8447; count++) {
            ASSERT_EQ(busline::crc_apply_shift(reg, busline::crc_zero_shift(count)), fed) << count;
            fed = busline::crc_zeros(fed, 1);
        }
    }
    // Beyond any message, up to the largest payload length a header can
    // name, counts with many bits set, and past the powers kept.
    for (uint32_t count : {8448u, 65535u, 65535u + 64u, 131071u, 200003u, 3000017u}) {
        const uint32_t reg = 0xDEADBEEFu;
        EXPECT_EQ(busline::crc_apply_shift(reg, busline::crc_zero_shift(count)), busline::crc_zeros(reg, count))
            << count;
    }
}

TEST(MsgCrc, CheckValueOfTheNineDigits)
{
    // This is the well-known check value of CRC-32/BZIP2, which ties the routine to a standard and
    // not just to the reference above.
    EXPECT_EQ(dms_crc32("123456789", 9), 0xFC891918u);
    EXPECT_EQ(dms_crc32("", 0), 0u);
}

TEST(MsgPack, EmptyProbeHasTheDocumentedBytes)
{
    MsgBuf m;
    ASSERT_EQ(BusCode{dms_pack_msg(m.bytes, 100, 3, nullptr, 0, 0)}, 0);
    const uint8_t header[20] = {0x21, 0x09, 0x18, 0x20, 0x01, 0x00, 0x00, 0x00, 0x64, 0x00,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00};
    EXPECT_EQ(memcmp(m.bytes, header, 20), 0);
    uint8_t zeroed[24];
    memcpy(zeroed, m.bytes, 24);
    memset(zeroed + 20, 0, 4);
    EXPECT_EQ(stored_crc(m.bytes, 0), dms_crc32(zeroed, 24));
    EXPECT_EQ(m.bytes[24], 0) << "nothing written behind the trailer";
    EXPECT_EQ(BusCode{dms_msg_sanity_check(m.hdr(), 24)}, 0);
}

TEST(MsgPack, UnalignedCrcBehindFiveBytePayload)
{
    MsgBuf m;
    ASSERT_EQ(BusCode{dms_pack_msg(m.bytes, 7, 40, "hello", 5, 9)}, 0);
    EXPECT_EQ(m.hdr()->msg_len, 5);
    EXPECT_EQ(memcmp(m.bytes + 20, "hello", 5), 0);
    uint8_t copy[29];
    memcpy(copy, m.bytes, 29);
    memset(copy + 25, 0, 4);
    const uint32_t crc = dms_crc32(copy, 29);
    EXPECT_EQ(memcmp(m.bytes + 25, &crc, 4), 0);
    EXPECT_EQ(m.bytes[29], 0);
    EXPECT_EQ(BusCode{dms_msg_sanity_check(m.hdr(), 29)}, 0);
}

TEST(MsgPack, PayloadLimit)
{
    static uint8_t payload[DMS_MSG_MAX_DATA + 1];
    memset(payload, 0xA5, sizeof payload);
    MsgBuf m;
    ASSERT_EQ(BusCode{dms_pack_msg(m.bytes, 1, 50, payload, 8192, 2)}, 0);
    EXPECT_EQ(m.hdr()->msg_len, 8192);
    EXPECT_EQ(BusCode{dms_msg_sanity_check(m.hdr(), 8216)}, 0);

    MsgBuf refused;
    StdoutCapture out;
    EXPECT_EQ(BusCode{dms_pack_msg(refused.bytes, 1, 50, payload, 8193, 2)}, DMS_ERR_PARAM);
    EXPECT_EQ(without_lines(out.stop()), "[dms_pack_msg()]:[N]: params sanity check failed\n");
    EXPECT_EQ(refused.hdr()->magic, 0u);

    StdoutCapture out2;
    EXPECT_EQ(BusCode{dms_pack_msg(nullptr, 1, 50, payload, 1, 2)}, DMS_ERR_PARAM);
    EXPECT_EQ(without_lines(out2.stop()), "[dms_pack_msg()]:[N]: params sanity check failed\n");
}

TEST(MsgPack, NullDataGivesEmptyPayload)
{
    MsgBuf m;
    ASSERT_EQ(BusCode{dms_pack_msg(m.bytes, 1, 50, nullptr, 8192, 2)}, 0);
    EXPECT_EQ(m.hdr()->msg_len, 0);
    EXPECT_EQ(BusCode{dms_msg_sanity_check(m.hdr(), 24)}, 0);
}

TEST(MsgPack, MidIsCarriedInSixteenBits)
{
    MsgBuf m;
    ASSERT_EQ(BusCode{dms_pack_msg(m.bytes, 1, 70000, nullptr, 0, 2)}, 0);
    EXPECT_EQ(m.hdr()->mid, 4464);
}

TEST(MsgPack, RepackForAnotherAddresseeChangesOnlyDstAndCrc)
{
    const char payload[] = "fan-out payload";
    MsgBuf m;
    ASSERT_EQ(BusCode{dms_pack_msg(m.bytes, 11, 77, payload, sizeof payload, 21)}, 0);
    MsgBuf first = m;
    // A payload change behind the packer's back shows whether it was copied again.
    m.bytes[20] ^= 0xFF;
    ASSERT_EQ(BusCode{dms_pack_msg(m.bytes, 11, 77, payload, sizeof payload, 22)}, 0);
    for (size_t i = 0; i < sizeof m.bytes; i++) {
        const bool dst = i >= 12 && i < 16;
        const bool crc = i >= 20 + sizeof payload && i < 24 + sizeof payload;
        if (i == 20) {
            EXPECT_EQ(m.bytes[i], first.bytes[i] ^ 0xFF) << "payload not copied again";
        } else if (!dst && !crc) {
            EXPECT_EQ(m.bytes[i], first.bytes[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(m.hdr()->dst_id, 22u);

    m.bytes[20] ^= 0xFF;
    ASSERT_EQ(BusCode{dms_pack_msg(m.bytes, 11, 77, payload, sizeof payload, 22)}, 0);
    EXPECT_EQ(BusCode{dms_msg_sanity_check(m.hdr(), DMS_MSG_LEN(sizeof payload))}, 0);
    EXPECT_NE(stored_crc(m.bytes, sizeof payload), stored_crc(first.bytes, sizeof payload));
}

// The fan-out packs once and folds each change of addressee into the CRC;
// every datagram must be the one a full pack would have made.
TEST(MsgPack, ReaddressingGivesTheBytesOfAFreshPack)
{
    struct Change {
        uint32_t from;
        uint32_t to;
    };
    const Change changes[] = {{21, 22}, {0, 0xFFFFFFFFu}, {0x80000000u, 1}, {700, 700}, {0x12345678u, 0x9ABCDEF0u}};
    std::vector<uint8_t> payload(DMS_MSG_MAX_DATA);
    for (size_t i = 0; i < payload.size(); i++)
        payload[i] = static_cast<uint8_t>(i * 37u + 11u);
    for (uint32_t len : {0u, 1u, 3u, 4u, 5u, 63u, 64u, 247u, 248u, 249u, 1000u, 8191u, 8192u}) {
        const uint32_t shift = busline::msg_readdress_shift(static_cast<uint16_t>(len));
        for (const Change c : changes) {
            MsgBuf folded;
            MsgBuf fresh;
            ASSERT_EQ(BusCode{dms_pack_msg(folded.bytes, 11, 77, payload.data(), len, c.from)}, 0);
            busline::msg_readdress(folded.bytes, c.to, shift);
            ASSERT_EQ(BusCode{dms_pack_msg(fresh.bytes, 11, 77, payload.data(), len, c.to)}, 0);
            ASSERT_EQ(memcmp(folded.bytes, fresh.bytes, sizeof fresh.bytes), 0)
                << "length " << len << ", " << c.from << " -> " << c.to;
        }
    }
}

TEST(MsgPack, DifferentMessageInBufferIsRebuilt)
{
    MsgBuf m;
    ASSERT_EQ(BusCode{dms_pack_msg(m.bytes, 11, 77, "abcd", 4, 21)}, 0);
    ASSERT_EQ(BusCode{dms_pack_msg(m.bytes, 11, 77, "wxyz", 3, 21)}, 0);
    EXPECT_EQ(memcmp(m.bytes + 20, "wxy", 3), 0);
    EXPECT_EQ(BusCode{dms_msg_sanity_check(m.hdr(), 27)}, 0);
}

TEST(MsgHeader, BuildWritesOnlyTheSixFields)
{
    MsgBuf m;
    memset(m.bytes, 0xEE, sizeof m.bytes);
    ASSERT_EQ(BusCode{dms_msg_build_header(m.hdr(), 5, 6, 0x12345, 3)}, 0);
    EXPECT_EQ(m.hdr()->magic, DMS_MSG_MAGIC);
    EXPECT_EQ(m.hdr()->version, 1);
    EXPECT_EQ(m.hdr()->reserved, 0xEEEE);
    EXPECT_EQ(m.hdr()->src_id, 5u);
    EXPECT_EQ(m.hdr()->dst_id, 6u);
    EXPECT_EQ(m.hdr()->mid, 0x2345);
    EXPECT_EQ(m.hdr()->msg_len, 3);
    for (size_t i = 20; i < 40; i++)
        EXPECT_EQ(m.bytes[i], 0xEE);
}

TEST(MsgHeader, NullArgumentsAreSilent)
{
    StdoutCapture out;
    EXPECT_EQ(BusCode{dms_msg_build_header(nullptr, 1, 2, 3, 4)}, DMS_ERR_PARAM);
    EXPECT_EQ(BusCode{dms_msg_sanity_check(nullptr, 24)}, DMS_ERR_PARAM);
    EXPECT_EQ(out.stop(), "");

    StdoutCapture out2;
    EXPECT_EQ(BusCode{dms_msg_set_crc(nullptr)}, DMS_ERR_PARAM);
    EXPECT_EQ(without_lines(out2.stop()), "[dms_msg_set_crc()]:[N]: message unprepared for calculate crc\n");
}

TEST(MsgSanity, EveryFlippedByteIsDetectedAndLeftInPlace)
{
    const char payload[] = "sound message";
    MsgBuf sound;
    ASSERT_EQ(BusCode{dms_pack_msg(sound.bytes, 3, 44, payload, sizeof payload, 4)}, 0);
    const uint32_t len = DMS_MSG_LEN(sizeof payload);
    for (uint32_t i = 0; i < len; i++) {
        if (i == 6 || i == 7)
            continue; // reserved: ignored on receipt
        for (uint8_t flip : {0x01, 0x80, 0xFF}) {
            MsgBuf m = sound;
            m.bytes[i] ^= flip;
            MsgBuf before = m;
            int expected = DMS_ERR_CRC;
            if (i < 6)
                expected = DMS_ERR_FORMAT;
            else if (i == 18 || i == 19)
                expected = DMS_ERR_TOO_LONG;
            StdoutCapture out;
            EXPECT_EQ(BusCode{dms_msg_sanity_check(m.hdr(), len)}, expected) << "byte " << i << " flip " << int(flip);
            out.stop();
            EXPECT_EQ(memcmp(m.bytes, before.bytes, sizeof m.bytes), 0) << "byte " << i;
        }
    }
}

TEST(MsgSanity, MessagesOfEachFailure)
{
    MsgBuf m;
    ASSERT_EQ(BusCode{dms_pack_msg(m.bytes, 3, 44, "0123456789", 10, 4)}, 0);
    {
        StdoutCapture out;
        EXPECT_EQ(BusCode{dms_msg_sanity_check(m.hdr(), 40)}, DMS_ERR_TOO_LONG);
        EXPECT_EQ(without_lines(out.stop()),
                  "[dms_msg_sanity_check()]:[N]: receive message with wrong length\n"
                  "[dms_msg_sanity_check()]:[N]: hdr->msg_len[10]; DMS_MSG_LEN(hdr->msg_len)[34];recv_msg_len[40]\n");
    }
    {
        MsgBuf bad = m;
        bad.bytes[0] ^= 1;
        StdoutCapture out;
        EXPECT_EQ(BusCode{dms_msg_sanity_check(bad.hdr(), 34)}, DMS_ERR_FORMAT);
        EXPECT_EQ(without_lines(out.stop()), "[dms_msg_sanity_check()]:[N]: receive message with wrong magic number\n");
    }
    {
        MsgBuf bad = m;
        bad.hdr()->version = 2;
        StdoutCapture out;
        EXPECT_EQ(BusCode{dms_msg_sanity_check(bad.hdr(), 34)}, DMS_ERR_FORMAT);
        EXPECT_EQ(without_lines(out.stop()), "[dms_msg_sanity_check()]:[N]: receive message with wrong dms version\n");
    }
    {
        // CRC computed over header and payload alone, without the zero trailer.
        MsgBuf bad = m;
        const uint32_t crc = dms_crc32(bad.bytes, 30);
        memcpy(bad.bytes + 30, &crc, 4);
        StdoutCapture out;
        EXPECT_EQ(BusCode{dms_msg_sanity_check(bad.hdr(), 34)}, DMS_ERR_CRC);
        EXPECT_EQ(without_lines(out.stop()), "[dms_msg_sanity_check()]:[N]: receive message with wrong CRC\n");
    }
}

TEST(MsgSanity, DatagramShorterThanAHeader)
{
    MsgBuf m;
    ASSERT_EQ(BusCode{dms_pack_msg(m.bytes, 3, 44, nullptr, 0, 4)}, 0);
    StdoutCapture out;
    EXPECT_EQ(BusCode{dms_msg_sanity_check(m.hdr(), 3)}, DMS_ERR_FORMAT);
    EXPECT_EQ(BusCode{dms_msg_sanity_check(m.hdr(), 10)}, DMS_ERR_TOO_LONG);
    EXPECT_EQ(BusCode{dms_msg_sanity_check(m.hdr(), 0)}, DMS_ERR_FORMAT);
    out.stop();
}

} // namespace
