// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// What both routers' taps put in front of a copy or an outcome.
#include <time.h>

#include "busline/transport/tap_internal.h"

namespace busline {

namespace {

// Atomic builtins rather than <atomic>, which pulls the C++ library's
// locale headers into the build.
uint32_t g_tap_seq = 0;

} // namespace

dms_tap_hdr tap_header(uint32_t src_port, uint32_t dst_port, uint32_t dst_groups, uint32_t len, uint32_t seq)
{
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    dms_tap_hdr hdr = {};
    hdr.magic = DMS_TAP_MAGIC;
    hdr.seq = seq != 0 ? seq : __atomic_add_fetch(&g_tap_seq, 1, __ATOMIC_RELAXED);
    hdr.src_port = src_port;
    hdr.dst_port = dst_port;
    hdr.dst_groups = dst_groups;
    hdr.len = len;
    hdr.time_ns = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
    return hdr;
}

} // namespace busline
