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
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "internal/rate_limit.h"

// Every diagnostic goes through a rate limit of its own call site (a peer
// can make the library print one line per datagram it sends): past the burst
// lines are counted, and the site's next line after the window opens with
// "[func()]:[line]: N lines suppressed". A site is its record and one call.
#define DMS_LIMITED_(call, func, line, ...) \
    do { \
        static constinit corekit::DiagRateLimit dms_limit_; \
        corekit::call(dms_limit_, func, line, __VA_ARGS__); \
    } while (0)

// "[func()]:[line]: " and the text.
#define DMS_PRINT(...) DMS_LIMITED_(diag_printf, __func__, __LINE__, __VA_ARGS__)
// The same for a step that speaks as another operation (a helper of it, or
// a stand-in for it).
#define DMS_PRINT_AS(func, ...) DMS_LIMITED_(diag_printf, func, __LINE__, __VA_ARGS__)
#define DMS_PRINT_AT(site, ...) DMS_LIMITED_(diag_printf, (site).func, (site).line, __VA_ARGS__)

// A failed platform call: "[func()]:[line]: text: strerror(errno)"; errno is
// kept for the caller. The text goes through a buffer of the limiter's, as
// small C libraries share one static buffer among all threads in strerror.
#define DMS_REPORT_AS(func, text) DMS_LIMITED_(diag_report, func, __LINE__, text)
#define DMS_REPORT(text) DMS_REPORT_AS(__func__, text)

namespace busline {

// Where a message is reported from when a shared step prints it for its
// caller.
struct CallSite {
    const char *func;
    int line;
};
#define BUSLINE_HERE (busline::CallSite{__func__, __LINE__})

// Milliseconds of the monotonic clock cut to 32 bits, compared by their
// signed difference. Worked out in 32 bits: ARMv5 divides 64-bit numbers
// only through a helper library.
inline uint32_t monotonic_ms()
{
    struct timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(ts.tv_sec) * 1000u + static_cast<uint32_t>(ts.tv_nsec) / 1000000u;
}

} // namespace busline
