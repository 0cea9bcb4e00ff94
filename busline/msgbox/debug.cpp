// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// msg_debug: a timestamped, level-filtered line on standard output.
#include <stdarg.h>
#include <stdio.h>
#include <time.h>

#include "busline/busline.h"
#include "busline/msgbox/msgbox_internal.h"

// Prints one timestamped line to standard output for each message whose level reaches a
// process-wide threshold, and refuses to print until the default endpoint exists.
uint32_t g_msg_debug_level = 2;

namespace {

// The threshold cannot rise above this, so messages of level 2 and higher always pass the filter.
constexpr uint32_t kMaxDebugLevel = 2;

} // namespace

extern "C" int msg_set_debug_level(uint32_t level)
{
    if (level > kMaxDebugLevel)
        return DMS_ERR_FAILED;
    g_msg_debug_level = level;
    return 0;
}

extern "C" int msg_debug(uint32_t level, const char *func, uint32_t line, const char *fmt, ...)
{
    if (!g_msg_box_handler || !fmt || !func)
        return DMS_ERR_FAILED;
    // A dropped message counts as success: at threshold 2, levels 0 and 1 return 0 without
    // printing.
    if (level < g_msg_debug_level)
        return 0;

    time_t now = time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    va_list args;
    va_start(args, fmt);
    // One line even when several threads print at once.
    flockfile(stdout);
    printf("[%04d-%02d-%02d %02d:%02d:%02d] %s():%d - ", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
           local.tm_hour, local.tm_min, local.tm_sec, func, (int)line);
    vprintf(fmt, args);
    putchar('\n');
    funlockfile(stdout);
    va_end(args);
    return 0;
}
