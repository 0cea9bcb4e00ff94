// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// mem_dump's output, byte for byte. The bytes sit in a page mapped at a
// fixed address, so that the printed addresses are known.
#include "corekit/datautil/datautil.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <string>

#include "tests/fixtures/capture_stdout.h"

namespace {

// Must be a multiple of the page size, or the fixed mapping is refused. It also starts a dump
// line, so an offset's last hex digit is its position in the line.
constexpr uintptr_t kPageAddress = 0x10001000;
constexpr size_t kPageBytes = 32768;

class DumpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // NOREPLACE makes the call fail where something is already mapped, instead of silently
        // replacing it. A kernel that does not know the flag may choose another address, hence the
        // comparison of the result.
        void *p = mmap(reinterpret_cast<void *>(kPageAddress), kPageBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        ASSERT_EQ(p, reinterpret_cast<void *>(kPageAddress)) << "cannot map the test page at its fixed address";
        page_ = static_cast<uint8_t *>(p);
    }
    void TearDown() override
    {
        // Still null when SetUp failed its check, since page_ is set only after it.
        if (page_ != nullptr)
            munmap(page_, kPageBytes);
    }

    std::string dump(size_t offset, uint32_t len)
    {
        testkit::StdoutCapture capture;
        mem_dump(page_ + offset, len);
        return capture.stop();
    }

    uint8_t *page_ = nullptr;
};

TEST_F(DumpTest, TwentyBytesOnALineBoundaryMakeAFullAndAPartialLine)
{
    for (int i = 0; i < 20; i++)
        page_[i] = static_cast<uint8_t>(0x41 + i);
    EXPECT_EQ(dump(0, 20), "10001000:  41 42 43 44 45 46 47 48 - 49 4A 4B 4C 4D 4E 4F 50 \t  ABCDEFGH IJKLMNOP\n"
                           "10001010:  51 52 53 54             -                         \t  QRST             \n");
}

// 0x24 lies in the line starting at 0x20, so four positions stay blank on either side. In the text
// column 00, 1F, 80 and FF become dots, while 7F is printed as it is.
TEST_F(DumpTest, RangeInsideOneLineLeavesTheOtherPositionsBlank)
{
    const uint8_t bytes[8] = {0x00, 0x1F, 0x20, 0x7E, 0x7F, 0x80, 0xFF, 0x2E};
    for (int i = 0; i < 8; i++)
        page_[0x24 + i] = bytes[i];
    EXPECT_EQ(dump(0x24, 8), "10001020:              00 1F 20 7E - 7F 80 FF 2E             \t      .. ~ \x7F...    \n");
}

// Offset 0x35 is rounded down to the line at 0x30, which is printed even though no byte belongs to
// it.
TEST_F(DumpTest, EmptyRangeIsOneBlankLine)
{
    EXPECT_EQ(dump(0x35, 0), "10001030:                          -                         \t                   \n");
}

// 0x48 + 24 = 0x60, exactly where the next line would begin.
TEST_F(DumpTest, RangeEndingOnALineBoundaryHasNoTrailingLine)
{
    for (int i = 0; i < 24; i++)
        page_[0x48 + i] = 'a';
    EXPECT_EQ(dump(0x48, 24), "10001040:                          - 61 61 61 61 61 61 61 61 \t           aaaaaaaa\n"
                              "10001050:  61 61 61 61 61 61 61 61 - 61 61 61 61 61 61 61 61 \t  aaaaaaaa aaaaaaaa\n");
}

TEST_F(DumpTest, AnOversizedDumpWarnsAndShowsOnlyItsHead)
{
    // The values repeat every 256 bytes, so each byte equals the low byte of its address and the
    // last line shown must hold F0 to FF.
    for (size_t i = 0; i < 20000; i++)
        page_[i] = static_cast<uint8_t>(i);
    const std::string out = dump(0, 20000);
    const std::string warning = "\r\nWarning:max segment is 16K, show only first 4K.\r\n";
    ASSERT_EQ(out.compare(0, warning.size(), warning), 0);
    const std::string lines = out.substr(warning.size());
    size_t count = 0;
    for (char c : lines)
        count += c == '\n' ? 1 : 0;
    // 4096 bytes at 16 to a line.
    EXPECT_EQ(count, 256u);
    EXPECT_EQ(lines.substr(0, 11), "10001000:  ");
    const std::string last = "10001FF0:  F0 F1 F2 F3 F4 F5 F6 F7 - F8 F9 FA FB FC FD FE FF \t  ........ ........\n";
    ASSERT_GE(lines.size(), last.size());
    EXPECT_EQ(lines.substr(lines.size() - last.size()), last);
    // Exactly 16 KiB is still shown whole.
    const std::string whole = dump(0, 16384);
    EXPECT_EQ(whole.compare(0, 9, "10001000:"), 0);
    // 16384 / 16 = 1024 lines, all of the same length; any warning text would make the total
    // larger.
    EXPECT_EQ(whole.size(), 1024 * last.size());
}

TEST_F(DumpTest, NullAddressPrintsNothing)
{
    testkit::StdoutCapture capture;
    mem_dump(nullptr, 16);
    EXPECT_EQ(capture.stop(), "");
}

} // namespace
