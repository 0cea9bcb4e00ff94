// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The resolver's process-wide state, its lock and dns_list_init.
#include "corekit/dns/dns_internal.h"

#include "corekit/inet/inet_internal.h"

#include <string.h>
#include <sys/resource.h>

namespace corekit::dns_detail {

namespace {

Resolver g_resolver;
pthread_once_t g_resolver_once = PTHREAD_ONCE_INIT;

void set_up_resolver()
{
    INIT_LIST_HEAD(&g_resolver.entries);
    INIT_LIST_HEAD(&g_resolver.by_use);
    g_resolver.by_name = name_index();
    g_resolver.entry_limit = kMaxEntries;
    g_resolver.attempt_limit = attempt_limit_for_process();
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Callbacks run with the lock held and may start new requests.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&g_resolver.lock, &attr);
    pthread_mutexattr_destroy(&attr);
    g_resolver.cleanup_timer_id = -1;
    load_built_in_servers(g_resolver.default_servers);
}

// Holds the process-wide loop's lock, when there is a loop.
std::optional<corekit::MutexLock> lock_process_loop()
{
    inet_handler *loop = corekit::inet_detail::process_handler();
    if (!loop)
        return std::nullopt;
    return std::optional<corekit::MutexLock>(std::in_place, &loop->mutex);
}

// FNV-1a: cheap, and good enough to spread names over the buckets.
uint32_t hash_name(const char *name, size_t length)
{
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < length; ++i) {
        hash ^= static_cast<uint8_t>(name[i]);
        hash *= 16777619u;
    }
    return hash;
}

} // namespace

size_t attempt_limit_for_process()
{
    rlim_t descriptors = FD_SETSIZE;
    rlimit limit = {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < descriptors)
        descriptors = limit.rlim_cur;
    return descriptors / 2 > 0 ? static_cast<size_t>(descriptors / 2) : 1;
}

Resolver &resolver()
{
    pthread_once(&g_resolver_once, set_up_resolver);
    return g_resolver;
}

ResolverLock::ResolverLock() : loop_(lock_process_loop()), own_(&resolver().lock) {}

QueryKey make_key(const char *name, dns_ok_cb ok_cb, dns_fail_cb fail_cb, void *arg)
{
    // Entries keep at most DNS_NAME_LEN bytes of a name.
    const size_t length = strnlen(name, DNS_NAME_LEN);
    return QueryKey{name, length, hash_name(name, length), ok_cb, fail_cb, arg};
}

} // namespace corekit::dns_detail

using namespace corekit::dns_detail;

extern "C" int dns_list_init(void)
{
    ResolverLock lock;
    Resolver &state = resolver();
    if (state.inited)
        return 0;
    state.inited = 1;
    // Without the process-wide loop there is no cleanup; dns_query_free
    // still frees entries.
    state.cleanup_timer_id = inet_add_timer(cleanup, nullptr, kCleanupIntervalS, INET_TIMER_PERIODIC);
    return 0;
}
