// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// dns_query_start, dns_query_stop and dns_query_free.
#include "corekit/dns/dns_internal.h"

#include "corekit/inet/inet.h"
#include "corekit/inet/inet_internal.h"

#include <arpa/inet.h>
#include <string.h>

namespace corekit::dns_detail {

namespace {

// First numbers of dotted literals that are looked up like names: "this
// network", loopback, and the multicast and reserved ranges.
constexpr unsigned kThisNetwork = 0;
constexpr unsigned kLoopback = 127;
constexpr unsigned kFirstUnusable = 240;

bool reported_as_literal(const char *name, uint32_t *ip)
{
    in_addr parsed = {};
    if (inet_pton(AF_INET, name, &parsed) != 1)
        return false;
    const unsigned first = ntohl(parsed.s_addr) >> 24;
    if (first == kThisNetwork || first == kLoopback || first >= kFirstUnusable)
        return false;
    *ip = parsed.s_addr;
    return true;
}

bool name_is_encodable(const char *name)
{
    uint8_t question[kQuestionBufLen];
    return strnlen(name, DNS_NAME_LEN) < DNS_NAME_LEN && encode_question(name, question) > 0;
}

// The provider's servers, or false (with last_servers cleared) when there
// is none to ask.
bool provider_servers(uint32_t servers[kProviderServers])
{
    Resolver &state = resolver();
    const get_dns_server_handle provider = __atomic_load_n(&state.provider, __ATOMIC_ACQUIRE);
    servers[0] = servers[1] = servers[2] = 0;
    if (provider && provider(&servers[0], &servers[1], &servers[2]) == 0 && (servers[0] | servers[1] | servers[2]) != 0)
        return true;
    memset(state.last_servers, 0, sizeof state.last_servers);
    return false;
}

// The packets of an attempt that went out, all from one socket.
struct SentPackets {
    int fd = -1;
    uint8_t count = 0;
    uint32_t server[DNS_ATTEMPT_MAX] = {};
    uint16_t id[DNS_ATTEMPT_MAX] = {};
};

// Opens the attempt's socket with its first packet and sends the others on
// it; system calls only, so no lock is held.
SentPackets send_packets(const char *name, const AttemptServers &servers)
{
    SentPackets sent;
    for (int i = 0; i < servers.count && sent.count < DNS_ATTEMPT_MAX; ++i) {
        uint16_t id = 0;
        const int failed = sent.fd == -1 ? open_query_socket(name, servers.addr[i], &sent.fd, &id)
                                         : send_query(name, servers.addr[i], sent.fd, &id);
        if (failed)
            continue;
        sent.server[sent.count] = servers.addr[i];
        sent.id[sent.count] = id;
        ++sent.count;
    }
    return sent;
}

// The entry takes over the socket and the packets to check replies against.
void adopt(dns_query_entry *entry, const SentPackets &sent)
{
    entry->fd = sent.fd;
    index_socket(entry);
    // Whole arrays: the slots past count are never read.
    static_assert(sizeof entry->sent_server == sizeof sent.server && sizeof entry->sent_id == sizeof sent.id);
    memcpy(entry->sent_server, sent.server, sizeof sent.server);
    memcpy(entry->sent_id, sent.id, sizeof sent.id);
    memset(entry->sent_answered, 0, sizeof entry->sent_answered);
    entry->sent_count = sent.count;
    entry->pending = static_cast<int8_t>(sent.count);
}

// Ends a set-up that failed half-way and reports code.
void abandon(dns_query_entry *entry, int code)
{
    stop_attempt(entry);
    report_failure(entry->fail_cb, entry->arg, code);
}

// Sends the attempt's packets with both locks let go, then registers the
// socket and the tick timer, unless the attempt was stopped meanwhile.
void begin_attempt(ResolverLock &lock, dns_query_entry *entry, const uint32_t provider[kProviderServers])
{
    Resolver &state = resolver();
    if (state.attempts >= state.attempt_limit)
        return abandon(entry, DNS_ERR_NO_MEMORY);
    // The socket about to be opened counts from now; the entry's stop
    // gives it back once adopted.
    ++state.attempts;
    const AttemptServers servers = attempt_servers(provider);
    const uint32_t token = start_opening(entry);
    lock.unlock();
    const SentPackets sent = send_packets(entry->name, servers);
    lock.lock();
    if (!finish_opening(entry, token)) {
        --state.attempts;
        corekit::inet_detail::close_after_walk(sent.fd);
        return;
    }
    if (sent.fd == -1) {
        --state.attempts;
        return abandon(entry, DNS_ERR_SEND);
    }
    adopt(entry, sent);
    entry->sock_id = inet_add_socket(entry->fd, reply_handler, nullptr, nullptr);
    if (entry->sock_id < 0) {
        entry->sock_id = -1;
        return abandon(entry, DNS_ERR_ADD_SOCKET);
    }
    entry->timer_id = inet_add_timer(tick, entry, 1, INET_TIMER_PERIODIC);
    if (entry->timer_id < 0) {
        entry->timer_id = -1;
        return abandon(entry, DNS_ERR_ADD_TIMER);
    }
}

int stop_request(const char *name, dns_ok_cb ok_cb, dns_fail_cb fail_cb, void *arg, bool free_it)
{
    if (!name)
        return -1;
    ResolverLock lock;
    dns_query_entry *entry = find_entry(make_key(name, ok_cb, fail_cb, arg));
    if (!entry)
        return -1;
    if (free_it)
        free_entry(entry);
    else
        stop_attempt(entry);
    return 0;
}

} // namespace

} // namespace corekit::dns_detail

using namespace corekit::dns_detail;

extern "C" int dns_query_start(const char *name, dns_ok_cb ok_cb, dns_fail_cb fail_cb, void *arg)
{
    if (!name || !ok_cb) {
        report_failure(fail_cb, arg, DNS_ERR_BAD_REQUEST);
        return 0;
    }
    uint32_t literal = 0;
    if (reported_as_literal(name, &literal)) {
        ok_cb(literal, arg);
        return 0;
    }
    // No packet with a malformed question goes out.
    if (!name_is_encodable(name)) {
        report_failure(fail_cb, arg, DNS_ERR_BAD_REQUEST);
        return 0;
    }

    ResolverLock lock;
    uint32_t servers[kProviderServers];
    if (!provider_servers(servers)) {
        report_failure(fail_cb, arg, DNS_ERR_NO_SERVER);
        return 0;
    }
    Resolver &state = resolver();
    const QueryKey key = make_key(name, ok_cb, fail_cb, arg);
    dns_query_entry *entry = find_entry(key);
    const bool same_servers = memcmp(servers, state.last_servers, sizeof servers) == 0;
    if (!same_servers)
        memcpy(state.last_servers, servers, sizeof servers);

    if (entry)
        note_use(entry);
    if (entry && same_servers) {
        const uint32_t cached = hand_out(entry);
        if (cached != 0) {
            ok_cb(cached, arg);
            return 0;
        }
    }
    if (entry) {
        restart_entry(entry);
    } else {
        entry = create_entry(key);
        if (!entry) {
            report_failure(fail_cb, arg, DNS_ERR_NO_MEMORY);
            return 0;
        }
    }
    begin_attempt(lock, entry, servers);
    return 0;
}

extern "C" int dns_query_stop(const char *name, dns_ok_cb ok_cb, dns_fail_cb fail_cb, void *arg)
{
    return stop_request(name, ok_cb, fail_cb, arg, false);
}

extern "C" int dns_query_free(const char *name, dns_ok_cb ok_cb, dns_fail_cb fail_cb, void *arg)
{
    return stop_request(name, ok_cb, fail_cb, arg, true);
}
