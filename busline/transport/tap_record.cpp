// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// What both routers' taps put in front of a copy or an outcome.
#include <time.h>

#include "busline/transport/tap_internal.h"
#include "internal/scoped_lock.h"

namespace busline {

namespace {

// The process's last record number, under its lock: ARMv5 has no atomic
// add, and its helper library would bring every atomic operation along.
pthread_mutex_t g_tap_seq_lock = PTHREAD_MUTEX_INITIALIZER;
uint32_t g_tap_seq = 0;

uint32_t next_seq()
{
    corekit::MutexLock guard(&g_tap_seq_lock);
    return ++g_tap_seq;
}

} // namespace

dms_tap_hdr tap_header(uint32_t src_port, uint32_t dst_port, uint32_t dst_groups, uint32_t len, uint32_t seq)
{
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    dms_tap_hdr hdr = {};
    hdr.magic = DMS_TAP_MAGIC;
    hdr.seq = seq != 0 ? seq : next_seq();
    hdr.src_port = src_port;
    hdr.dst_port = dst_port;
    hdr.dst_groups = dst_groups;
    hdr.len = len;
    hdr.time_ns = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
    return hdr;
}

} // namespace busline
