/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// Internals shared by the resolver's files; not part of the public header.
#pragma once

#include "corekit/common/common_internal.h"
#include "corekit/dns/dns.h"

#include <optional>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/select.h>

namespace corekit::dns_detail {

// The question is assembled in a buffer of this size: a host part of
// DNS_HOST_MAX characters gives DNS_HOST_MAX + 6 bytes.
constexpr size_t kQuestionBufLen = 260;
constexpr size_t kPacketBufLen = DNS_RECV_BUF_LEN;
constexpr size_t kHeaderLen = 12;
constexpr uint16_t kPort = 53;
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kClassIn = 1;
constexpr uint16_t kFlagResponse = 0x8000;
constexpr uint16_t kRcodeMask = 0x000F;
constexpr int kProviderServers = 3;
constexpr int kDefaultServers = 2;
constexpr int kTicksPerAttempt = 5;
constexpr long kCacheLifetimeS = 3600;
constexpr uint32_t kCleanupIntervalS = 300;

// Reads received bytes front to back. Every read checks what remains; a
// read past the end fails the reader, and every later read then fails too
// and yields 0, so a parse stops where the bytes stop.
class Reader {
public:
    Reader(const uint8_t *data, size_t len) : data_(data), len_(len) {}

    bool ok() const { return ok_; }
    size_t pos() const { return pos_; }

    uint8_t u8()
    {
        if (!take(1))
            return 0;
        return data_[pos_ - 1];
    }
    // A 16-bit field in network byte order.
    uint16_t u16()
    {
        if (!take(2))
            return 0;
        return static_cast<uint16_t>(data_[pos_ - 2] << 8 | data_[pos_ - 1]);
    }
    // Four bytes as they stand: an IPv4 address stays in network order.
    uint32_t raw32()
    {
        if (!take(4))
            return 0;
        uint32_t value;
        memcpy(&value, data_ + pos_ - 4, 4);
        return value;
    }
    void skip(size_t count) { take(count); }
    // Steps over a name: labels up to the zero byte, or up to and including
    // a compression pointer. Pointers are never followed, so no loop of
    // pointers can hold the walk.
    void skip_name()
    {
        for (;;) {
            const uint8_t length = u8();
            if (!ok_ || length == 0)
                return;
            if ((length & 0xC0) == 0xC0) {
                skip(1);
                return;
            }
            skip(length);
        }
    }

private:
    bool take(size_t count)
    {
        if (!ok_ || count > len_ - pos_) {
            ok_ = false;
            return false;
        }
        pos_ += count;
        return true;
    }

    const uint8_t *data_;
    size_t len_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// --- Names and packets -----------------------------------------------------

// Characters of the host part (the name up to its first '/'), one trailing
// dot not counted.
size_t host_length(const char *name);
// Writes the question section (QNAME, QTYPE, QCLASS) of name into out
// (kQuestionBufLen bytes) and returns its length; -1 when the host part has
// no valid encoding: empty, an empty label, a label over 63 characters, or
// more than DNS_HOST_MAX characters.
int encode_question(const char *name, uint8_t *out);
// Sends one query for name; stores the packet's transaction ID in *id.
int send_query(const char *name, uint32_t server, int fd, uint16_t *id);
// A new non-blocking UDP socket with one query sent, as dns_query_async.
int open_query_socket(const char *name, uint32_t server, int *fd, uint16_t *id);

// The IPv4 addresses of the answer section of a reply of len bytes, up to
// capacity of them. Records that run past len end the walk.
size_t answer_addresses(const uint8_t *reply, size_t len, size_t question_len, uint32_t *ips, size_t capacity);

// --- Resolver state --------------------------------------------------------

// At most this many entries (the build's CK_DNS_MAX_ENTRIES); the name
// index has a bucket per entry at that bound, so a look-up stays O(1).
extern const size_t kMaxEntries;

struct Resolver {
    list_head entries;   // dns_query_entry, newest first
    list_head by_use;    // the same entries, least recently used first
    hlist_head *by_name; // the same entries by name hash (entry.cpp's)
    size_t entry_count;
    size_t entry_limit; // kMaxEntries; tests lower it
    // Attempts hold a socket each, and the loop watches only descriptors
    // below FD_SETSIZE: attempts in flight (or being opened) are bounded
    // below what the process can open and watch, so a request past the
    // bound fails with DNS_ERR_NO_MEMORY before descriptors run out.
    size_t attempts;
    size_t attempt_limit; // attempt_limit_for_process(); tests lower it
    // Entries by their attempt's socket. The loop only watches descriptors
    // below FD_SETSIZE, so no reply comes on any other.
    dns_query_entry *by_fd[FD_SETSIZE];
    pthread_mutex_t lock;           // recursive
    get_dns_server_handle provider; // atomic access: set without the lock
    uint32_t last_servers[kProviderServers];
    uint32_t default_servers[kDefaultServers]; // 0 = slot empty
    int inited;
    int cleanup_timer_id;
};

// Half the descriptors the process may open and the loop watch: the other
// half stays for the rest of the service.
size_t attempt_limit_for_process();

// The buckets of the name index, a power of two of them, all empty.
hlist_head *name_index();

// The state, with its list and lock set up on first use.
Resolver &resolver();

// The resolver's lock, always taken after the process-wide loop's lock.
// The loop thread already holds that lock when it calls the resolver, so
// every thread takes the two in the same order.
class ResolverLock {
public:
    ResolverLock();
    // Lets go of both locks (around system calls that need neither) and
    // takes them again, in the same order.
    void unlock()
    {
        own_.unlock();
        if (loop_)
            loop_->unlock();
    }
    void lock()
    {
        if (loop_)
            loop_->lock();
        own_.lock();
    }

private:
    std::optional<corekit::MutexLock> loop_;
    corekit::MutexLock own_;
};

struct QueryKey {
    const char *name;
    size_t name_len;
    uint32_t name_hash;
    dns_ok_cb ok_cb;
    dns_fail_cb fail_cb;
    void *arg;
};
QueryKey make_key(const char *name, dns_ok_cb ok_cb, dns_fail_cb fail_cb, void *arg);

// --- Entries (all under the resolver's lock) --------------------------------

dns_query_entry *find_entry(const QueryKey &key);
dns_query_entry *find_entry_by_fd(int fd);
// Records the socket the entry's attempt just opened.
void index_socket(dns_query_entry *entry);
// A new idle entry at the front of the list, or null when out of memory or
// when the resolver holds entry_limit entries and none of them is idle (an
// idle one is freed to make room, the least recently used first).
dns_query_entry *create_entry(const QueryKey &key);
// Marks a use of the entry (a request found it), for the eviction order.
void note_use(dns_query_entry *entry);
// An attempt's packets go out without the locks. Before letting them go the
// caller marks the entry as opening and gets a token; with the locks taken
// again, finish_opening says whether the attempt is still the entry's (no
// stop, restart or free came between). When it is not, the entry may be
// gone: only the socket is left to close. Stopping clears the mark; freeing
// an opening entry unlinks it and leaves the memory to the last opener.
uint32_t start_opening(dns_query_entry *entry);
bool finish_opening(dns_query_entry *entry, uint32_t token);
// No attempt in flight or being opened: the entry may be freed.
bool is_idle(const dns_query_entry *entry);
// Ends the attempt (timer, socket registration, socket); the cache stays.
void stop_attempt(dns_query_entry *entry);
// Stops the attempt and clears the cache for a new attempt.
void restart_entry(dns_query_entry *entry);
void free_entry(dns_query_entry *entry);
// The next cached address, or 0 (empty, expired or all handed out).
uint32_t hand_out(dns_query_entry *entry);
// The same with the uptime already read.
uint32_t hand_out_at(dns_query_entry *entry, long now);
// Adds the new non-zero addresses among ips to the cache, in random order.
void merge_addresses(dns_query_entry *entry, const uint32_t *ips, size_t count);
// A request that ends in failure: the failure callback, when there is one.
inline void report_failure(dns_fail_cb fail_cb, void *arg, int code)
{
    if (fail_cb)
        fail_cb(arg, code);
}
// Ends the attempt; when nothing is cached the failure callback gets code.
void end_attempt(dns_query_entry *entry, int code);
// A reply or receive failure: nothing while other replies are pending,
// else end_attempt.
void fail_reply(dns_query_entry *entry, int code);
// Frees idle entries that are out of date or handed out; now is the uptime.
void free_idle_entries(long now);

// --- Servers and loop callbacks ---------------------------------------------

// Servers of one attempt in sending order: the provider's non-zero ones,
// then each built-in one that is none of the provider's.
struct AttemptServers {
    uint32_t addr[DNS_ATTEMPT_MAX];
    int count;
};
AttemptServers attempt_servers(const uint32_t provider[kProviderServers]);
// The build's built-in servers (0 for an empty slot).
void load_built_in_servers(uint32_t servers[kDefaultServers]);

int reply_handler(int fd);
void tick(void *entry);
void cleanup(void *unused);

} // namespace corekit::dns_detail
