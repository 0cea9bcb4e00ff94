// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The socket callback: one datagram per call, checked against the packets
// of the attempt before anything in it is believed.
#include "corekit/dns/dns_internal.h"

#include "corekit/clock/clock.h"
#include "corekit/inet/inet_internal.h"

#include <errno.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corekit::dns_detail {

namespace {

// The packet of the attempt this datagram answers: it must come from port
// 53 of the server the packet went to and carry that packet's ID, once.
// Returns its slot, or -1 for a datagram that is no reply of ours.
int answered_slot(const dns_query_entry *entry, const sockaddr_in &from, const uint8_t *data, size_t len)
{
    Reader reader(data, len);
    const uint16_t id = reader.u16();
    if (!reader.ok() || from.sin_family != AF_INET || from.sin_port != htons(kPort))
        return -1;
    for (int slot = 0; slot < entry->sent_count; ++slot) {
        if (!entry->sent_answered[slot] && entry->sent_server[slot] == from.sin_addr.s_addr &&
            entry->sent_id[slot] == id)
            return slot;
    }
    return -1;
}

// The receive buffer of one datagram, released on every way out.
struct ReceiveBuffer {
    ReceiveBuffer() : data(static_cast<uint8_t *>(malloc(kPacketBufLen))) {}
    ~ReceiveBuffer() { free(data); }
    ReceiveBuffer(const ReceiveBuffer &) = delete;
    ReceiveBuffer &operator=(const ReceiveBuffer &) = delete;

    uint8_t *const data;
};

bool is_successful_answer(const uint8_t *data, size_t len)
{
    Reader reader(data, len);
    reader.skip(2);
    const uint16_t flags = reader.u16();
    return reader.ok() && (flags & kFlagResponse) != 0 && (flags & kRcodeMask) == 0;
}

// A useful reply: the first one of the attempt hands out an address.
void take_addresses(dns_query_entry *entry, const uint32_t *ips, size_t found)
{
    merge_addresses(entry, ips, found);
    if (entry->count == 0)
        return fail_reply(entry, DNS_ERR_NO_ADDRESS);
    const long now = get_sys_uptime();
    entry->update_time = static_cast<int32_t>(now);
    if (entry->pending <= 0)
        stop_attempt(entry);
    if (entry->index != 0)
        return;
    // The cache was brought up to date just now: no second clock read
    // (a system call on the board) to find it fresh.
    const uint32_t ip = hand_out_at(entry, now);
    if (ip != 0)
        entry->ok_cb(ip, entry->arg);
}

} // namespace

int reply_handler(int fd)
{
    ResolverLock lock;
    dns_query_entry *entry = find_entry_by_fd(fd);
    if (!entry) {
        corekit::inet_detail::close_after_walk(fd);
        return 0;
    }
    const ReceiveBuffer buffer;
    if (!buffer.data) {
        // The datagram stays queued; the loop offers it again.
        fail_reply(entry, DNS_ERR_NO_MEMORY);
        return 0;
    }

    sockaddr_in from = {};
    socklen_t from_len = sizeof from;
    const ssize_t received = recvfrom(fd, buffer.data, kPacketBufLen, 0, reinterpret_cast<sockaddr *>(&from),
                                      &from_len);
    if (received < 0) {
        // Readiness without a datagram is no reply.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return 0;
        --entry->pending;
        fail_reply(entry, DNS_ERR_RECEIVE);
        return 0;
    }
    const size_t len = static_cast<size_t>(received);
    const int slot = answered_slot(entry, from, buffer.data, len);
    if (slot < 0)
        return 0;
    entry->sent_answered[slot] = 1;
    --entry->pending;

    if (!is_successful_answer(buffer.data, len)) {
        fail_reply(entry, DNS_ERR_NOT_ANSWER);
        return 0;
    }
    uint32_t ips[DNS_CACHE_MAX];
    const size_t found = answer_addresses(buffer.data, len, static_cast<size_t>(entry->field_length), ips,
                                          DNS_CACHE_MAX);
    take_addresses(entry, ips, found);
    return 0;
}

} // namespace corekit::dns_detail
