/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// Internals shared by the event-loop files; not part of the public header.
#pragma once

#include "corekit/common/common_internal.h"
#include "corekit/inet/inet.h"

#include <stdint.h>
#include <stdlib.h>

namespace corekit::inet_detail {

using corekit::MutexLock;

// The name of a loop thread when none is given, and of the process-wide one.
constexpr char kLoopThreadName[] = "inet_loop";

// `running` is written by any thread without the lock; atomic access keeps
// the plain int of the record while making the hand-over well defined.
inline int load_running(const inet_handler *handler)
{
    return __atomic_load_n(&handler->running, __ATOMIC_ACQUIRE);
}

inline void store_running(inet_handler *handler, int value)
{
    __atomic_store_n(&handler->running, value, __ATOMIC_RELEASE);
}

inline inet_timer *timer_of(list_head *node)
{
    return list_entry(node, inet_timer, node);
}
inline inet_socket *socket_of(list_head *node)
{
    return list_entry(node, inet_socket, node);
}

// The first record on list (linked through its node) that matches, or null.
template <typename Record, typename Match>
Record *find_record(list_head *list, Match matches)
{
    for (Record *record : CK_LIST_ITEMS(list, Record, node)) {
        if (matches(*record))
            return record;
    }
    return nullptr;
}

// The record with this id, deleted records still waiting to be freed
// included.
template <typename Record>
Record *find_by_id(list_head *list, int32_t id)
{
    return find_record<Record>(list, [id](const Record &record) { return record.id == id; });
}

// Record ids: the record's address with the top bit cleared, XORed with
// random(); drawn again while the value is -1 or already used on the list.
template <typename Record>
bool id_in_use(list_head *list, int32_t id)
{
    return find_by_id<Record>(list, id) != nullptr;
}

template <typename Record>
int32_t draw_id(const Record *record, list_head *list)
{
    const uint32_t base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record)) & 0x7FFFFFFFu;
    for (;;) {
        const int32_t id = static_cast<int32_t>(base ^ static_cast<uint32_t>(random()));
        if (id != -1 && !id_in_use<Record>(list, id))
            return id;
    }
}

// What a due periodic timer does in one walk: how many calls it gets, how
// long until its next expiry and when that is. Expiries stay on the grid of
// the first one; a late timer gets one call per elapsed period.
struct PeriodicDue {
    uint64_t calls;
    uint64_t wait_us;
    uint64_t next_expire;
};
PeriodicDue periodic_due(uint64_t now_us, uint64_t expire_us, uint64_t period_us);

// The process-wide loop of inet_init, or null before it. Other areas that
// work on that loop (the resolver) reach its lock through it.
inet_handler *process_handler();

// sock_fd_add leaves descriptor 0 out of every set, so a descriptor the loop
// is to watch must not be 0; it is 0 when standard input was closed. Returns
// fd itself, or a duplicate above 0 (same descriptor flags) with fd closed,
// or -1 with fd closed when no duplicate can be made.
int watchable_descriptor(int fd);

// True on the thread that runs handler's loop, which then takes a timer
// added with this expiry into its next wait: no wake-up is needed. False on
// any other thread.
bool note_timer_on_loop_thread(const inet_handler *handler, uint64_t expire_us);

// Closes fd. On a loop thread inside its walk of sockets or timers the
// close waits until the walk is over and the loop's lock released, so the
// few microseconds a close costs do not hold up threads waiting for it.
void close_after_walk(int fd);

// Wake-up socket: a non-blocking Unix datagram socket bound to path.
// Returns the descriptor, or -1 after printing what failed.
int wakeup_open(const char *path);
// Sends the one-byte wake-up datagram to the handler's own socket.
void wakeup_send(const inet_handler *handler);
// Consumes one pending wake-up datagram.
void wakeup_consume(int fd);

} // namespace corekit::inet_detail
