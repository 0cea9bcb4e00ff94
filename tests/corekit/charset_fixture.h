/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// UCS-2 buffers for the character-set tests: units stored low byte first.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace charset_testing {

using Units = std::vector<uint16_t>;

inline std::vector<unsigned char> ucs2_bytes(const Units &units)
{
    std::vector<unsigned char> bytes;
    for (uint16_t u : units) {
        bytes.push_back(static_cast<unsigned char>(u & 0xFF));
        bytes.push_back(static_cast<unsigned char>(u >> 8));
    }
    return bytes;
}

// The units in front of the zero unit of the first result bytes; expects
// that zero unit to be the last one written.
inline Units ucs2_units(const unsigned char *bytes, int result)
{
    Units units;
    for (int i = 0; i + 1 < result; i += 2)
        units.push_back(static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8));
    if (units.empty() || units.back() != 0)
        return {0xDEAD}; // no terminator where the result says
    units.pop_back();
    return units;
}

} // namespace charset_testing
