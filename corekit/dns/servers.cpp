// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Where queries go: the application's provider and the two built-in public
// resolvers, whose addresses are configuration.
#include "corekit/dns/dns_internal.h"

#include <arpa/inet.h>

#ifndef CK_DNS_PRIMARY_SERVER
#error "CK_DNS_PRIMARY_SERVER is set by the build (a dotted IPv4 text)"
#endif
#ifndef CK_DNS_FALLBACK_SERVER
#error "CK_DNS_FALLBACK_SERVER is set by the build (a dotted IPv4 text)"
#endif

namespace corekit::dns_detail {

namespace {

// Parses a dotted IPv4 text; null and "" are an empty slot (0).
bool parse_server(const char *text, uint32_t *addr)
{
    *addr = 0;
    if (!text || text[0] == '\0')
        return true;
    in_addr parsed = {};
    // Only 1 means a well-formed address; otherwise the slot keeps the 0 written above. The parsed
    // value is in network byte order.
    if (inet_pton(AF_INET, text, &parsed) != 1)
        return false;
    *addr = parsed.s_addr;
    return true;
}

bool is_provider_server(uint32_t addr, const uint32_t provider[kProviderServers])
{
    for (int i = 0; i < kProviderServers; ++i) {
        if (provider[i] == addr)
            return true;
    }
    return false;
}

const char *const kBuiltInServerTexts[kDefaultServers] = {CK_DNS_PRIMARY_SERVER, CK_DNS_FALLBACK_SERVER};

} // namespace

void load_built_in_servers(uint32_t servers[kDefaultServers])
{
    // The result is dropped because a malformed text leaves its slot at 0, which attempt_servers
    // skips.
    for (int i = 0; i < kDefaultServers; ++i)
        parse_server(kBuiltInServerTexts[i], &servers[i]);
}

// Packs the nonzero provider addresses first, in their order, then the built-in ones the provider
// did not name. With A and 0 from the provider and A and B built in, the result is A, B and a
// count of 2.
AttemptServers attempt_servers(const uint32_t provider[kProviderServers])
{
    AttemptServers servers = {};
    for (int i = 0; i < kProviderServers; ++i) {
        if (provider[i] != 0)
            servers.addr[servers.count++] = provider[i];
    }
    const uint32_t *built_in = resolver().default_servers;
    for (int i = 0; i < kDefaultServers; ++i) {
        if (built_in[i] != 0 && !is_provider_server(built_in[i], provider))
            servers.addr[servers.count++] = built_in[i];
    }
    return servers;
}

} // namespace corekit::dns_detail

using namespace corekit::dns_detail;

extern "C" int register_get_dns_server_handle(get_dns_server_handle provider)
{
    // Stored without the resolver lock; release order lets a thread that loads the pointer with
    // acquire see what the caller wrote before registering.
    __atomic_store_n(&resolver().provider, provider, __ATOMIC_RELEASE);
    return 0;
}

extern "C" int dns_set_default_servers(const char *primary, const char *fallback)
{
    uint32_t servers[kDefaultServers];
    // Both texts are parsed into a local array first, so one malformed text leaves both current
    // servers unchanged.
    if (!parse_server(primary, &servers[0]) || !parse_server(fallback, &servers[1]))
        return -1;
    ResolverLock lock;
    for (int i = 0; i < kDefaultServers; ++i)
        resolver().default_servers[i] = servers[i];
    return 0;
}
