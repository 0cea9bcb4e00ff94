/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// Small helpers shared by the wire-level bus tests.
#pragma once

#include <ctype.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "busline/busline.h"

namespace wiretest {

// Replaces the source line in every "[func()]:[line]: " prefix with N, so a
// test can compare whole messages exactly.
inline std::string without_lines(const std::string &text)
{
    std::string out;
    size_t pos = 0;
    for (;;) {
        const size_t mark = text.find("()]:[", pos);
        if (mark == std::string::npos)
            break;
        const size_t digits = mark + 5;
        size_t end = digits;
        while (end < text.size() && isdigit(static_cast<unsigned char>(text[end])))
            end++;
        out.append(text, pos, digits - pos);
        if (end > digits && text.compare(end, 3, "]: ") == 0)
            out += "N";
        else
            out.append(text, digits, end - digits);
        pos = end;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

// A message buffer as the endpoint lays it out: header room, the message,
// and a few guard bytes behind it.
struct alignas(8) WireBuf {
    uint8_t room[DMS_NL_HDR_LEN] = {};
    uint8_t msg[DMS_MSG_MAX_SIZE] = {};
    uint8_t guard[16] = {};

    uint8_t *datagram() { return room; }
    void fill(uint8_t byte)
    {
        memset(room, byte, sizeof room);
        memset(msg, byte, sizeof msg);
        memset(guard, byte, sizeof guard);
    }
};

} // namespace wiretest
