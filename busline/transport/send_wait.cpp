// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Whether the calling thread's sends may wait for a full queue. Only the
// host router ever waits; the log path says it must not, whichever router
// serves the bus.
#include "busline/transport/transport_internal.h"

namespace {

BUSLINE_THREAD_LOCAL bool t_sends_never_wait = false;

} // namespace

namespace busline {

SendsNeverWait::SendsNeverWait() : was_(t_sends_never_wait)
{
    t_sends_never_wait = true;
}

SendsNeverWait::~SendsNeverWait()
{
    t_sends_never_wait = was_;
}

bool sends_never_wait()
{
    return t_sends_never_wait;
}

} // namespace busline
