// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// 64-bit network byte order. Built from the bytes' places rather than from a
// swap, so the result is right on hosts of either byte order.
#include <string.h>

#include "corekit/datautil/datautil.h"

extern "C" uint64_t htonll(uint64_t x)
{
    uint8_t wire[8];
    for (int i = 0; i < 8; i++)
        wire[i] = static_cast<uint8_t>(x >> (56 - 8 * i));
    uint64_t out;
    memcpy(&out, wire, sizeof out);
    return out;
}

extern "C" uint64_t ntohll(uint64_t x)
{
    uint8_t wire[8];
    memcpy(wire, &x, sizeof wire);
    uint64_t out = 0;
    for (int i = 0; i < 8; i++)
        out = out << 8 | wire[i];
    return out;
}
