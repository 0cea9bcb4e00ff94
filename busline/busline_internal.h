/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// What every part of the library shares inside: the diagnostics, which all
// start with the emitting function and its source line, and the naming rule
// for what is not exported.
//
// Naming: helpers of the library live in namespace busline (C++ names, never
// exported, never seen by C callers). Names with C linkage are either
// exported from busline.h or one of the bus's named internal operations:
// dms_pack_msg, dms_crc32, hash_create, dms_send_reserved, dms_advertise,
// dms_neighbor_find_mid, dms_delete_neighbor, the discovery callbacks
// (dms_advertise_cb, dms_probe_cb), the transport's lock operations
// (init_mutex, destroy_mutex, send_mutex_lock, send_mutex_unlock) and
// g_msg_debug_level. They are hidden from the shared library all the same.
#pragma once

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "internal/error_text.h"
#include "internal/rate_limit.h"

// Every diagnostic goes through a rate limit of its own call site (a peer
// can make the library print one line per datagram it sends): past the burst
// lines are counted, and the site's next line after the window opens with
// "[func()]:[line]: N lines suppressed".
#define DMS_LIMITED_(func, line, ...) \
    do { \
        static constinit corekit::DiagRateLimit dms_limit_; \
        const corekit::DiagVerdict dms_verdict_ = dms_limit_.admit(); \
        if (dms_verdict_.suppressed != 0) \
            printf("[%s()]:[%d]: %u lines suppressed\n", func, line, dms_verdict_.suppressed); \
        if (dms_verdict_.print) \
            printf(__VA_ARGS__); \
    } while (0)

// "[func()]:[line]: " and the text.
#define DMS_PRINT(fmt, ...) DMS_LIMITED_(__func__, __LINE__, "[%s()]:[%d]: " fmt, __func__, __LINE__, ##__VA_ARGS__)
// The same for a step that speaks as another operation (a helper of it, or
// a stand-in for it).
#define DMS_PRINT_AS(func, fmt, ...) DMS_LIMITED_(func, __LINE__, "[%s()]:[%d]: " fmt, func, __LINE__, ##__VA_ARGS__)
#define DMS_PRINT_AT(site, fmt, ...) \
    DMS_LIMITED_((site).func, (site).line, "[%s()]:[%d]: " fmt, (site).func, (site).line, ##__VA_ARGS__)

// A failed platform call: "[func()]:[line]: text: strerror(errno)"; errno is
// kept for the caller. The text goes through a buffer of the caller's, as
// small C libraries share one static buffer among all threads in strerror.
#define DMS_REPORT_AS(func, text) \
    do { \
        const int dms_report_errno_ = errno; \
        char dms_report_text_[64]; \
        DMS_LIMITED_(func, __LINE__, "[%s()]:[%d]: %s: %s\n", func, __LINE__, text, \
                     corekit::error_text(dms_report_errno_, dms_report_text_)); \
        errno = dms_report_errno_; \
    } while (0)
#define DMS_REPORT(text) DMS_REPORT_AS(__func__, text)

namespace busline {

// Where a message is reported from when a shared step prints it for its
// caller.
struct CallSite {
    const char *func;
    int line;
};
#define BUSLINE_HERE (busline::CallSite{__func__, __LINE__})

} // namespace busline
