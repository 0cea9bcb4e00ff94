// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Entries: look-up by key and by socket, the attempt's end, the cache.
#include "corekit/dns/dns_internal.h"

#include "corekit/clock/clock.h"
#include "corekit/inet/inet.h"
#include "corekit/inet/inet_internal.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifndef CK_DNS_MAX_ENTRIES
#error "CK_DNS_MAX_ENTRIES is set by the build (entries the resolver keeps at most)"
#endif

namespace corekit::dns_detail {

// Keeps each request's entry linked into a newest-first list, an order-of-use list and a name
// hash, with a descriptor table added while its socket is open. create_entry makes the three links
// and free_entry undoes them, so they hold the same entries. An attempt runs from start_opening
// through finish_opening and index_socket to stop_attempt, which leaves the cached addresses for
// hand_out. Everything here relies on the caller holding the resolver's lock.
const size_t kMaxEntries = CK_DNS_MAX_ENTRIES;

namespace {

static_assert(CK_DNS_MAX_ENTRIES >= 1, "the resolver keeps at least one entry");

// Rounds up to a power of two, which bucket_of needs for its mask: 1000 entries give 1024 buckets,
// and so do 1024.
constexpr size_t buckets_for(size_t entries)
{
    size_t buckets = 1;
    while (buckets < entries)
        buckets *= 2;
    return buckets;
}

constexpr size_t kNameBuckets = buckets_for(CK_DNS_MAX_ENTRIES);
hlist_head g_name_index[kNameBuckets];

// An entry with its place in the order of use, which the public record
// has no field for.
struct StoredEntry {
    // Must stay the first member: stored() turns a pointer to it into a pointer to the whole slot.
    dns_query_entry entry;
    list_head use_node;
    uint32_t opening; // token of the attempt being opened, 0 when none
    // Outlives opening, which a stop clears, so a restarted attempt never repeats the token just
    // given out.
    uint32_t last_token;
    int openers; // callers between start_opening and finish_opening
    bool freed;  // unlinked while openers were out
};

StoredEntry *stored(dns_query_entry *entry)
{
    return reinterpret_cast<StoredEntry *>(entry);
}
dns_query_entry *entry_of(list_head *node)
{
    return list_entry(node, dns_query_entry, node);
}
dns_query_entry *entry_of_use(list_head *node)
{
    return &list_entry(node, StoredEntry, use_node)->entry;
}
dns_query_entry *entry_of_hash(hlist_node *node)
{
    return list_entry(node, dns_query_entry, hash_node);
}

hlist_head *bucket_of(uint32_t name_hash)
{
    return &resolver().by_name[name_hash & (kNameBuckets - 1)];
}

// Frees the least recently used idle entry; false when every entry has an
// attempt in flight.
bool evict_one()
{
    // Walks from the least recently used end and returns right after freeing, so the unlinked node
    // is never followed.
    list_head *head = &resolver().by_use;
    for (list_head *pos = head->next; pos != head; pos = pos->next) {
        dns_query_entry *entry = entry_of_use(pos);
        if (is_idle(entry)) {
            free_entry(entry);
            return true;
        }
    }
    return false;
}

bool has_key(const dns_query_entry *entry, const QueryKey &key)
{
    // Equal lengths are checked first, which keeps memcmp inside both names. The same name with
    // another callback or user value is a separate entry with its own cache.
    return entry->name_len == key.name_len && memcmp(entry->name, key.name, key.name_len) == 0 &&
           entry->ok_cb == key.ok_cb && entry->fail_cb == key.fail_cb && entry->arg == key.arg;
}

bool is_cached(const dns_query_entry *entry, uint32_t ip)
{
    for (uint32_t i = 0; i < entry->count; ++i) {
        if (entry->ip[i] == ip)
            return true;
    }
    return false;
}

// The fields an attempt starts from; the key and field_length stay.
void reset_attempt(dns_query_entry *entry)
{
    entry->fd = -1;
    entry->sock_id = -1;
    entry->timer_id = -1;
    entry->pending = 0;
    entry->index = 0;
    entry->count = 0;
    memset(entry->ip, 0, sizeof entry->ip);
    entry->sent_count = 0;
    entry->update_time = static_cast<int32_t>(get_sys_uptime());
    entry->countdown = kTicksPerAttempt;
}

} // namespace

dns_query_entry *find_entry(const QueryKey &key)
{
    for (hlist_node *pos = bucket_of(key.name_hash)->first; pos; pos = pos->next) {
        dns_query_entry *entry = entry_of_hash(pos);
        if (entry->name_hash == key.name_hash && has_key(entry, key))
            return entry;
    }
    return nullptr;
}

dns_query_entry *find_entry_by_fd(int fd)
{
    if (fd < 0 || fd >= FD_SETSIZE)
        return nullptr;
    dns_query_entry *entry = resolver().by_fd[fd];
    // A slot counts only while its entry still holds this descriptor.
    return entry && entry->fd == fd ? entry : nullptr;
}

void index_socket(dns_query_entry *entry)
{
    if (entry->fd >= 0 && entry->fd < FD_SETSIZE)
        resolver().by_fd[entry->fd] = entry;
}

hlist_head *name_index()
{
    return g_name_index;
}

uint32_t start_opening(dns_query_entry *entry)
{
    StoredEntry *slot = stored(entry);
    // Skips 0 when the counter wraps, because 0 in opening means that nothing is being opened:
    // after 0xFFFFFFFF comes 1.
    slot->last_token = slot->last_token + 1 == 0 ? 1 : slot->last_token + 1;
    slot->opening = slot->last_token;
    ++slot->openers;
    return slot->opening;
}

bool finish_opening(dns_query_entry *entry, uint32_t token)
{
    StoredEntry *slot = stored(entry);
    // If a request is restarted while token 1 is out, its new attempt holds token 2. The first
    // opener then finds 2 instead of 1 and gets false, and the second gets true.
    --slot->openers;
    // The entry was freed while packets were going out. Whichever opener returns last releases the
    // memory, so the slot must not be read after this.
    if (slot->freed) {
        if (slot->openers == 0)
            free(slot);
        return false;
    }
    if (slot->opening != token)
        return false;
    slot->opening = 0;
    return true;
}

bool is_idle(const dns_query_entry *entry)
{
    return entry->fd < 0 && reinterpret_cast<const StoredEntry *>(entry)->opening == 0;
}

void note_use(dns_query_entry *entry)
{
    // The tail is the last place evict_one looks.
    list_move_tail(&stored(entry)->use_node, &resolver().by_use);
}

dns_query_entry *create_entry(const QueryKey &key)
{
    Resolver &state = resolver();
    // Making room comes first, so an entry may already have been evicted when the allocation below
    // fails.
    if (state.entry_count >= state.entry_limit && !evict_one())
        return nullptr;
    // Zeroed memory supplies the name's terminator and clears the token, opener count and freed
    // mark. dns_query_start has already refused names of DNS_NAME_LEN bytes or more, so the copy
    // fits.
    auto *slot = static_cast<StoredEntry *>(calloc(1, sizeof(StoredEntry)));
    if (!slot)
        return nullptr;
    dns_query_entry *entry = &slot->entry;
    memcpy(entry->name, key.name, key.name_len);
    entry->name_len = static_cast<uint32_t>(key.name_len);
    entry->name_hash = key.name_hash;
    entry->field_length = dns_query_field_length(entry->name);
    entry->ok_cb = key.ok_cb;
    entry->fail_cb = key.fail_cb;
    entry->arg = key.arg;
    reset_attempt(entry);
    list_add(&entry->node, &state.entries);
    list_add_tail(&slot->use_node, &state.by_use);
    hlist_add_head(&entry->hash_node, bucket_of(key.name_hash));
    ++state.entry_count;
    return entry;
}

void stop_attempt(dns_query_entry *entry)
{
    stored(entry)->opening = 0;
    if (entry->timer_id != -1) {
        inet_del_timer(entry->timer_id);
        entry->timer_id = -1;
    }
    if (entry->sock_id != -1) {
        inet_del_socket(entry->sock_id);
        entry->sock_id = -1;
    }
    // Descriptor 0 is a socket like any other when standard input was closed.
    if (entry->fd >= 0) {
        if (find_entry_by_fd(entry->fd) == entry)
            resolver().by_fd[entry->fd] = nullptr;
        corekit::inet_detail::close_after_walk(entry->fd);
        entry->fd = -1;
        --resolver().attempts;
    }
}

void restart_entry(dns_query_entry *entry)
{
    stop_attempt(entry);
    reset_attempt(entry);
}

void free_entry(dns_query_entry *entry)
{
    stop_attempt(entry);
    list_del(&entry->node);
    list_del(&stored(entry)->use_node);
    hlist_del(&entry->hash_node);
    --resolver().entry_count;
    // begin_attempt reads the entry's name without the locks, so the memory must last until each
    // opener is back.
    if (stored(entry)->openers > 0) {
        stored(entry)->freed = true;
        return;
    }
    free(stored(entry));
}

uint32_t hand_out_at(dns_query_entry *entry, long now)
{
    if (entry->count == 0 || entry->index >= entry->count)
        return 0;
    if (now - entry->update_time >= kCacheLifetimeS)
        return 0;
    return entry->ip[entry->index++];
}

uint32_t hand_out(dns_query_entry *entry)
{
    // No clock read for an entry with nothing left to hand out.
    if (entry->count == 0 || entry->index >= entry->count)
        return 0;
    return hand_out_at(entry, get_sys_uptime());
}

void merge_addresses(dns_query_entry *entry, const uint32_t *ips, size_t count)
{
    uint32_t kept[DNS_CACHE_MAX];
    size_t kept_count = 0;
    // With six addresses cached there is room for two more; further new ones are dropped.
    const size_t room = DNS_CACHE_MAX - entry->count;
    for (size_t i = 0; i < count && kept_count < room; ++i) {
        const uint32_t ip = ips[i];
        if (ip == 0 || is_cached(entry, ip))
            continue;
        bool repeated = false;
        for (size_t k = 0; k < kept_count; ++k)
            repeated = repeated || kept[k] == ip;
        if (!repeated)
            kept[kept_count++] = ip;
    }

    // Random order: draw a start for each slot and take the next address
    // not appended yet.
    bool appended[DNS_CACHE_MAX] = {};
    for (size_t slot = 0; slot < kept_count; ++slot) {
        // A taken slot moves the pick on, wrapping at the end: of three, a draw of 2 already used
        // tries 0. An unused one remains on every round, so the search ends.
        size_t pick = static_cast<size_t>(random()) % kept_count;
        while (appended[pick])
            pick = (pick + 1) % kept_count;
        appended[pick] = true;
        entry->ip[entry->count++] = kept[pick];
    }
}

void end_attempt(dns_query_entry *entry, int code)
{
    // The attempt is ended before the callback runs, and the entry is not touched afterwards,
    // because the callback may restart or free it.
    stop_attempt(entry);
    if (entry->count == 0)
        report_failure(entry->fail_cb, entry->arg, code);
}

void fail_reply(dns_query_entry *entry, int code)
{
    if (entry->pending > 0)
        return;
    end_attempt(entry, code);
}

void free_idle_entries(long now)
{
    list_head *head = &resolver().entries;
    list_head *pos = head->next;
    while (pos != head) {
        dns_query_entry *entry = entry_of(pos);
        // Step on first, since free_entry unlinks the current node and may release it.
        pos = pos->next;
        if (!is_idle(entry))
            continue;
        // An entry that cached nothing also qualifies, as 0 >= 0.
        if (now - entry->update_time >= kCacheLifetimeS || entry->index >= entry->count)
            free_entry(entry);
    }
}

} // namespace corekit::dns_detail
