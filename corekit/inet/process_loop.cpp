// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The process-wide loop: thin wrappers over one static handler.
#include "corekit/inet/inet_internal.h"

#include <stdio.h>

namespace {

// Published once by inet_init and read by any thread afterwards.
inet_handler *g_inet_handler = nullptr;

} // namespace

inet_handler *corekit::inet_detail::process_handler()
{
    // The acquire pairs with the release store in inet_init, so a thread that sees the pointer
    // also sees the fields written before it was published.
    return __atomic_load_n(&g_inet_handler, __ATOMIC_ACQUIRE);
}

using corekit::inet_detail::process_handler;

extern "C" {

int inet_init(int unused)
{
    inet_handler *handler = process_handler();
    // A repeated call succeeds and keeps the handler; a published one whose initialized field is
    // not 1 gives -1 and stays in place.
    if (handler && handler->initialized == 1) {
        printf("inetd has been initialized.\n");
        return 0;
    }
    if (handler) {
        printf("g_inet_handler init error.\n");
        return -1;
    }
    // Nothing is published on failure, so the pointer stays null and a later call can try again.
    handler = inet_init_core(unused, corekit::inet_detail::kLoopThreadName);
    if (!handler) {
        printf("inet_init_core failed.\n");
        return -1;
    }
    __atomic_store_n(&g_inet_handler, handler, __ATOMIC_RELEASE);
    return 0;
}

void inet_start_loop(void)
{
    inet_start_loop_core(process_handler());
}

int inet_add_high_precision_timer(inet_timer_cb callback, void *arg, uint64_t interval_ms, int repeat)
{
    // Until inet_init has succeeded the handler is null and the core returns -1, as it does for
    // the other add and delete wrappers.
    return inet_add_high_precision_timer_core(process_handler(), callback, arg, interval_ms, repeat);
}

int inet_add_timer(inet_timer_cb callback, void *arg, uint32_t interval_s, int repeat)
{
    return inet_add_timer_core(process_handler(), callback, arg, interval_s, repeat);
}

int inet_del_timer(int timer_id)
{
    return inet_del_timer_core(process_handler(), timer_id);
}

int inet_add_socket(int fd, inet_socket_cb callback, inet_pre_select_cb pre_select, inet_post_select_cb post_select)
{
    return inet_add_socket_core(process_handler(), fd, callback, pre_select, post_select);
}

int inet_del_socket(int socket_id)
{
    return inet_del_socket_core(process_handler(), socket_id);
}

} // extern "C"
