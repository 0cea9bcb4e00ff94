// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Catch-up arithmetic of a due periodic timer.
#include "corekit/inet/inet_internal.h"

namespace corekit::inet_detail {

PeriodicDue periodic_due(uint64_t now_us, uint64_t expire_us, uint64_t period_us)
{
    const uint64_t lateness = now_us - expire_us;
    PeriodicDue due;
    due.calls = lateness / period_us + 1;
    due.wait_us = period_us - lateness % period_us;
    due.next_expire = now_us + due.wait_us;
    return due;
}

} // namespace corekit::inet_detail
