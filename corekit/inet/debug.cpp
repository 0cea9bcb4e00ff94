// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// inetd_debug: the formatted debug print of corekit.
#include "corekit/inet/inet.h"

#include <stdarg.h>
#include <stdio.h>

namespace {

constexpr size_t kMessageBufferSize = 500;
constexpr size_t kMessageLimit = 499; // 498 characters and the zero

} // namespace

extern "C" int inetd_debug(const char *func, int line, const char *fmt, ...)
{
    if (!func || !fmt)
        return -1;
    char message[kMessageBufferSize] = {};
    va_list args;
    va_start(args, fmt);
    (void)vsnprintf(message, kMessageLimit, fmt, args); // a longer message is cut
    va_end(args);
    printf("[%s()]:[%d]:%s", func, line, message);
    return 0;
}
