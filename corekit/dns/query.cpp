// dns_query_start, dns_query_stop and dns_query_free.
#include "corekit/dns/dns_internal.h"

#include "corekit/inet/inet.h"

#include <arpa/inet.h>
#include <string.h>
#include <unistd.h>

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

// The question of a request's name, or -1 when the name is too long or has
// no valid encoding.
int request_question(const char *name, uint8_t question[kQuestionBufLen])
{
    if (strnlen(name, DNS_NAME_LEN) >= DNS_NAME_LEN)
        return -1;
    return encode_question(name, question);
}

// The provider's servers, or false (with last_servers cleared) when there
// is none to ask.
bool provider_servers(uint32_t servers[kProviderServers])
{
    Resolver &state = resolver();
    const get_dns_server_handle provider = __atomic_load_n(&state.provider, __ATOMIC_ACQUIRE);
    servers[0] = servers[1] = servers[2] = 0;
    if (provider && provider(&servers[0], &servers[1], &servers[2]) == 0 &&
        (servers[0] | servers[1] | servers[2]) != 0)
        return true;
    memset(state.last_servers, 0, sizeof state.last_servers);
    return false;
}

// The packets of an attempt as they went out.
struct SentAttempt {
    int fd = -1;  // -1 when none did
    int count = 0;
    uint32_t server[DNS_ATTEMPT_MAX];
    uint16_t id[DNS_ATTEMPT_MAX];
};

// Sends the attempt's packets, all from one new socket. Runs without the
// locks: the socket and its first send (which binds it) cost microseconds
// the loop thread need not wait for.
SentAttempt send_attempt(const uint8_t *question, size_t question_len, const AttemptServers &servers)
{
    SentAttempt sent;
    uint16_t ids[DNS_ATTEMPT_MAX];
    next_query_ids(ids, servers.count);
    for (int i = 0; i < servers.count; ++i) {
        if (sent.fd == -1)
            sent.fd = open_udp_socket();
        if (sent.fd == -1)
            continue;
        if (send_question(question, question_len, ids[i], servers.addr[i], sent.fd) != 0) {
            // A socket that sent nothing is not kept: the next packet gets a new one.
            if (sent.count == 0) {
                close(sent.fd);
                sent.fd = -1;
            }
            continue;
        }
        sent.server[sent.count] = servers.addr[i];
        sent.id[sent.count] = ids[i];
        ++sent.count;
    }
    return sent;
}

void record_packets(dns_query_entry *entry, const SentAttempt &sent)
{
    entry->fd = sent.fd;
    index_socket(entry);
    for (int slot = 0; slot < sent.count; ++slot) {
        entry->sent_server[slot] = sent.server[slot];
        entry->sent_id[slot] = sent.id[slot];
        entry->sent_answered[slot] = 0;
    }
    entry->sent_count = static_cast<uint8_t>(sent.count);
    entry->pending = static_cast<int8_t>(sent.count);
}

// Ends a set-up that failed half-way and reports code.
void abandon(dns_query_entry *entry, int code)
{
    stop_attempt(entry);
    if (entry->fail_cb)
        entry->fail_cb(entry->arg, code);
}

void begin_attempt(dns_query_entry *entry, const SentAttempt &sent)
{
    record_packets(entry, sent);
    if (entry->fd == -1)
        return abandon(entry, DNS_ERR_SEND);
    entry->sock_id = inet_add_socket(entry->fd, reply_handler, nullptr, nullptr);
    if (entry->sock_id < 0) {
        entry->sock_id = -1;
        return abandon(entry, DNS_ERR_ADD_SOCKET);
    }
    entry->timer_id = inet_add_timer(tick, entry, 1, -1);
    if (entry->timer_id < 0) {
        entry->timer_id = -1;
        return abandon(entry, DNS_ERR_ADD_TIMER);
    }
}

// Under the lock: answers the request at once (no server, a cached address,
// no memory), or readies its entry for a new attempt and says where to send
// it. Returns false when the request is answered.
bool claim_attempt(const QueryKey &key, AttemptServers *servers, uint32_t *serial)
{
    uint32_t provider[kProviderServers];
    if (!provider_servers(provider)) {
        if (key.fail_cb)
            key.fail_cb(key.arg, DNS_ERR_NO_SERVER);
        return false;
    }
    Resolver &state = resolver();
    dns_query_entry *entry = find_entry(key);
    const bool same_servers = memcmp(provider, state.last_servers, sizeof provider) == 0;
    if (!same_servers)
        memcpy(state.last_servers, provider, sizeof provider);

    if (entry && same_servers) {
        const uint32_t cached = hand_out(entry);
        if (cached != 0) {
            key.ok_cb(cached, key.arg);
            return false;
        }
    }
    if (entry) {
        restart_entry(entry);
    } else {
        entry = create_entry(key);
        if (!entry) {
            if (key.fail_cb)
                key.fail_cb(key.arg, DNS_ERR_NO_MEMORY);
            return false;
        }
    }
    *servers = attempt_servers(provider);
    *serial = entry->opening_serial;
    return true;
}

// Under the lock again: the sent packets become the entry's attempt, unless
// a stop, a free or another request's restart came in between. That one
// decides what the caller hears, and these packets' socket goes.
void finish_attempt(const QueryKey &key, uint32_t serial, const SentAttempt &sent)
{
    dns_query_entry *entry = find_entry(key);
    if (!entry || entry->opening_serial != serial) {
        if (sent.fd != -1)
            close(sent.fd);
        return;
    }
    entry->opening_serial = 0;
    begin_attempt(entry, sent);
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
        if (fail_cb)
            fail_cb(arg, DNS_ERR_BAD_REQUEST);
        return 0;
    }
    uint32_t literal = 0;
    if (reported_as_literal(name, &literal)) {
        ok_cb(literal, arg);
        return 0;
    }
    // No packet with a malformed question goes out.
    uint8_t question[kQuestionBufLen];
    const int question_len = request_question(name, question);
    if (question_len <= 0) {
        if (fail_cb)
            fail_cb(arg, DNS_ERR_BAD_REQUEST);
        return 0;
    }

    const QueryKey key = make_key(name, ok_cb, fail_cb, arg);
    AttemptServers servers = {};
    uint32_t serial = 0;
    {
        ResolverLock lock;
        if (!claim_attempt(key, &servers, &serial))
            return 0;
    }
    const SentAttempt sent = send_attempt(question, static_cast<size_t>(question_len), servers);
    ResolverLock lock;
    finish_attempt(key, serial, sent);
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
