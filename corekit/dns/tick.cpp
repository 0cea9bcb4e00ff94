// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Timers on the loop thread: the attempt's one-second tick and the
// 300-second cleanup of idle entries.
#include "corekit/dns/dns_internal.h"

#include "corekit/clock/clock.h"

namespace corekit::dns_detail {

void tick(void *arg)
{
    ResolverLock lock;
    auto *entry = static_cast<dns_query_entry *>(arg);
    // Freeing an entry deletes its timer under the loop's lock, which the
    // loop holds while it runs timers: a tick never sees a freed entry.
    if (--entry->countdown > 0)
        return;
    end_attempt(entry, DNS_ERR_TIMEOUT);
}

void cleanup(void *)
{
    ResolverLock lock;
    free_idle_entries(get_sys_uptime());
}

} // namespace corekit::dns_detail
