// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Creating a loop handler: lists, recursive mutex and the wake-up socket.
#include "corekit/inet/inet_internal.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

using namespace corekit::inet_detail;

namespace {

void init_mutex(inet_handler *handler)
{
    pthread_mutexattr_init(&handler->mutex_attr);
    // Callbacks run with the mutex held and may add or delete records.
    pthread_mutexattr_settype(&handler->mutex_attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&handler->mutex, &handler->mutex_attr);
}

void release(inet_handler *handler)
{
    pthread_mutex_destroy(&handler->mutex);
    pthread_mutexattr_destroy(&handler->mutex_attr);
    free(handler);
}

} // namespace

extern "C" inet_handler *inet_init_core(int /*unused*/, const char *thread_name)
{
    auto *handler = static_cast<inet_handler *>(malloc(sizeof(inet_handler)));
    if (!handler)
        return nullptr;
    memset(handler, 0, sizeof *handler);
    handler->timer_triger_fd = -1;
    // The zero fill terminates a name of 16 bytes or more.
    strncpy(handler->thread_name, thread_name ? thread_name : kLoopThreadName, INET_THREAD_NAME_LEN);

    INIT_LIST_HEAD(&handler->sockets);
    INIT_LIST_HEAD(&handler->timers);
    init_mutex(handler);
    handler->initialized = 1;

    // At most 39 characters: the path always fits.
    (void)snprintf(handler->triger_path, sizeof handler->triger_path, "/tmp/inet_triger_%d_%u",
                   static_cast<int>(getpid()), static_cast<unsigned>(reinterpret_cast<uintptr_t>(handler)));
    handler->timer_triger_fd = wakeup_open(handler->triger_path);
    if (handler->timer_triger_fd < 0) {
        printf("init timer_triger_fd error.\n");
        release(handler);
        return nullptr;
    }
    return handler;
}
