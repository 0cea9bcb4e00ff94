// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The operations table through which the endpoint reaches sockets and locks.
//
// Router selection: with the environment variable BUSLINE_ROUTER set to
// "host" when the library loads, the table is switched to the host router
// (abstract Unix datagram sockets, no kernel module, no root, no daemon) for
// machines that have no kernel bus router. Applications need no change. A
// build without the host router (BUSLINE_NO_HOST_ROUTER, the board's) says
// so once and keeps the kernel router.
#include <stdlib.h>

#include "busline/transport/transport_internal.h"

constexpr network_module busline::kernel_network_module = {
    network_init,    network_set_nonblocking, network_set_rcvbuf, network_set_sndtimeo, network_bind,
    network_send,    network_receive,         network_release,    init_mutex,           destroy_mutex,
    send_mutex_lock, send_mutex_unlock,
};

extern "C" {

// constinit: set before any constructor runs (the router choice below writes it).
constinit network_module g_network_module = busline::kernel_network_module;
}

#ifndef BUSLINE_NO_HOST_ROUTER
void busline::use_host_router()
{
    g_network_module = busline::host_network_module;
}
#endif

namespace {

__attribute__((constructor)) void select_router_from_environment()
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read once while the library loads
    const char *router = getenv("BUSLINE_ROUTER");
    if (router == nullptr || strcmp(router, "host") != 0)
        return;
#ifndef BUSLINE_NO_HOST_ROUTER
    busline::use_host_router();
#else
    DMS_PRINT("BUSLINE_ROUTER=host: this build has no host router; the kernel bus router serves the bus\n");
#endif
}

} // namespace
