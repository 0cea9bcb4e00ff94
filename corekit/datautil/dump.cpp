// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Hexadecimal memory dump for debugging: 16 bytes a line, addresses on
// 16-byte boundaries, positions outside the range left blank.
#include <stdio.h>

#include "corekit/datautil/datautil.h"
#include "corekit/datautil/datautil_internal.h"

namespace {

constexpr uint32_t kLongestDump = 16384;
constexpr uint32_t kShownOfLongDump = 4096;
constexpr uintptr_t kLineBytes = 16;
constexpr int kGroupBytes = 8;

bool is_shown_as_text(uint8_t byte)
{
    return byte >= 0x20 && byte <= 0x7F;
}

// One line: the bytes of [begin, end) that fall in the 16 bytes from
// line_start. The bytes are read through data, the pointer to begin, so no
// address is turned back into a pointer.
void print_line(uintptr_t line_start, const uint8_t *data, uintptr_t begin, uintptr_t end)
{
    char hex[kLineBytes * 3 + 3];
    char text[kLineBytes + 2];
    int h = 0;
    int t = 0;
    for (int i = 0; i < static_cast<int>(kLineBytes); i++) {
        const uintptr_t at = line_start + static_cast<uintptr_t>(i);
        if (at >= begin && at < end) {
            const uint8_t byte = data[at - begin];
            corekit::datautil_detail::put_hex_byte(hex + h, byte);
            h += 2;
            hex[h++] = ' ';
            text[t++] = is_shown_as_text(byte) ? static_cast<char>(byte) : '.';
        } else {
            hex[h++] = ' ';
            hex[h++] = ' ';
            hex[h++] = ' ';
            text[t++] = ' ';
        }
        if (i == kGroupBytes - 1) {
            hex[h++] = '-';
            hex[h++] = ' ';
            text[t++] = ' ';
        }
    }
    hex[h] = '\0';
    text[t] = '\0';
    printf("%08lX:  %s\t  %s\n", static_cast<unsigned long>(line_start), hex, text);
}

} // namespace

extern "C" void mem_dump(const void *addr, uint32_t len)
{
    if (addr == nullptr)
        return;
    if (len > kLongestDump) {
        puts("\r\nWarning:max segment is 16K, show only first 4K.\r");
        len = kShownOfLongDump;
    }
    const auto *data = static_cast<const uint8_t *>(addr);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(addr);
    const uintptr_t end = begin + len;
    const uintptr_t first_line = begin & ~(kLineBytes - 1);
    const uintptr_t last_line = end & ~(kLineBytes - 1);

    print_line(first_line, data, begin, end);
    for (uintptr_t line = first_line + kLineBytes; line < last_line; line += kLineBytes)
        print_line(line, data, begin, end);
    if (end != last_line && last_line != first_line)
        print_line(last_line, data, begin, end);
}
