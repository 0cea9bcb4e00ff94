/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// What the data helpers share inside corekit; nothing here is exported.
#pragma once

#include <stdint.h>

namespace corekit::datautil_detail {

// Writes byte as two upper-case hexadecimal digits at out (no zero byte).
inline void put_hex_byte(char *out, uint8_t byte)
{
    constexpr char kHexDigits[] = "0123456789ABCDEF";
    out[0] = kHexDigits[byte >> 4];
    out[1] = kHexDigits[byte & 0xF];
}

} // namespace corekit::datautil_detail
