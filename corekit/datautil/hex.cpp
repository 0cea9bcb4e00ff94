// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// MAC addresses and byte strings to and from hexadecimal text.
#include <stdio.h>
#include <string.h>

#include "corekit/datautil/datautil.h"
#include "corekit/datautil/datautil_internal.h"

namespace {

constexpr int kMacBytes = 6;
constexpr int kMacTextSize = 18; // "XX-XX-XX-XX-XX-XX" and the zero byte

// Value of a hexadecimal digit of either case, -1 for any other character.
int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

extern "C" int mac_to_hex(const char *text, unsigned char *mac)
{
    if (text == nullptr || mac == nullptr)
        return -1;
    for (int i = 0; i < kMacBytes; i++) {
        if (*text == '-')
            text++;
        const int high = digit_value(text[0]);
        if (high < 0)
            return -1;
        const int low = digit_value(text[1]);
        if (low < 0)
            return -1;
        mac[i] = static_cast<unsigned char>(high << 4 | low);
        text += 2;
    }
    return 0;
}

extern "C" int hex_to_mac(char *dst, int dst_size, const unsigned char *mac)
{
    if (dst == nullptr || mac == nullptr || dst_size < kMacTextSize)
        return -1;
    // Six bytes as two digits each and five dashes always fit.
    (void)snprintf(dst, kMacTextSize, "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return 0;
}

extern "C" int bytes_to_hex_str(const unsigned char *src, unsigned int n, char *dst, unsigned int dst_size)
{
    if (src == nullptr || dst == nullptr)
        return -1;
    // dst_size < 2 * n + 1, put so that 2 * n cannot wrap.
    if (dst_size == 0 || n > (dst_size - 1) / 2)
        return -1;
    for (size_t i = 0; i < n; i++)
        corekit::datautil_detail::put_hex_byte(dst + 2 * i, src[i]);
    dst[2 * static_cast<size_t>(n)] = '\0';
    return 0;
}

extern "C" int hex_str_to_bytes(unsigned char *dst, const char *text, unsigned int n)
{
    if (dst == nullptr || text == nullptr)
        return -1;
    // At least 2 * n characters, counted in two halves so nothing wraps.
    if (strnlen(text, n) < n || strnlen(text + n, n) < n)
        return -1;
    memset(dst, 0, n);
    const char *pair = text;
    for (unsigned int i = 0; i < n; i++, pair += 2) {
        const int high = digit_value(pair[0]);
        if (high < 0)
            return -1;
        dst[i] = static_cast<unsigned char>(high << 4);
        const int low = digit_value(pair[1]);
        if (low < 0)
            return -1;
        dst[i] = static_cast<unsigned char>(dst[i] | low);
    }
    return 0;
}
