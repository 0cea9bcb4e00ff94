/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// The bus tap inside the transport (see dms_tap_hdr in busline.h): a copy
// of each datagram to the monitors before it is sent, and its outcome
// after. Both routers hand over the same records; only the way to the
// monitors differs.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "busline/busline.h"

namespace busline {

// What the copy step hands to the outcome step of the same send.
struct TapTicket {
    bool taken; // a copy went to at least one monitor
    uint32_t seq;
};

// A record's header stamped with the time: a copy's (seq 0: the process's
// next) or the outcome of the copy with that seq.
dms_tap_hdr tap_header(uint32_t src_port, uint32_t dst_port, uint32_t dst_groups, uint32_t len, uint32_t seq);

// Kernel router. The switch word counts the monitors running; until the
// switch device is mapped it points at a word that stays zero, so the test
// on every send is one load.
extern const volatile uint32_t *g_monitor_switch;
// Maps the switch device once it exists (called when a socket is created).
void netlink_tap_map_switch();
TapTicket netlink_tap_copy_slow(int fd, const void *dgram, size_t len, uint32_t dst_pid, uint32_t dst_groups);
void netlink_tap_outcome(int fd, TapTicket ticket, uint32_t dst_pid, uint32_t dst_groups, ssize_t sent, int err);

inline TapTicket netlink_tap_copy(int fd, const void *dgram, size_t len, uint32_t dst_pid, uint32_t dst_groups)
{
    if (__builtin_expect(__atomic_load_n(g_monitor_switch, __ATOMIC_RELAXED) == 0, 1))
        return TapTicket{false, 0};
    return netlink_tap_copy_slow(fd, dgram, len, dst_pid, dst_groups);
}

// Host router (host_tap.cpp). Keep errno.
TapTicket host_tap_copy(const void *dgram, size_t len, uint32_t src_port, uint32_t dst_port, uint32_t dst_groups);
void host_tap_outcome(TapTicket ticket, uint32_t src_port, uint32_t dst_port, uint32_t dst_groups, ssize_t sent,
                      int err);

} // namespace busline
