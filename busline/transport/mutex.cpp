// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The library's locks: plain mutexes on the heap, held through a pointer
// slot in which "empty" means "no mutex".
#include <stdlib.h>

#include "busline/transport/transport_internal.h"

extern "C" int init_mutex(pthread_mutex_t **slot)
{
    if (slot == nullptr) {
        DMS_PRINT("mutex is null!\n");
        return -1;
    }
    if (*slot != nullptr) {
        DMS_PRINT("mutex cannot be initialized twice!\n");
        return -1;
    }
    pthread_mutex_t *m = static_cast<pthread_mutex_t *>(malloc(sizeof(pthread_mutex_t)));
    if (m == nullptr) {
        DMS_REPORT("malloc pthread_mutex_t");
        return -1;
    }
    const int rc = pthread_mutex_init(m, nullptr);
    if (rc != 0) {
        free(m);
        errno = rc;
        DMS_REPORT("pthread_mutex_init");
        return -1;
    }
    *slot = m;
    return 0;
}

extern "C" int destroy_mutex(pthread_mutex_t **slot)
{
    if (slot == nullptr) {
        DMS_PRINT("mutex is null!\n");
        return -1;
    }
    if (*slot == nullptr) {
        errno = EINVAL;
        DMS_REPORT("pthread_mutex_t is null");
        return -1;
    }
    // pthread_mutex_destroy need not notice that the mutex is held (musl's
    // answers 0, and the held mutex would be freed): one that this or
    // another thread holds is refused here first.
    int rc = pthread_mutex_trylock(*slot);
    if (rc == 0) {
        pthread_mutex_unlock(*slot);
        rc = pthread_mutex_destroy(*slot);
    }
    if (rc != 0) {
        errno = rc;
        DMS_REPORT("pthread_mutex_destroy");
        return -1;
    }
    free(*slot);
    *slot = nullptr;
    return 0;
}

extern "C" int send_mutex_lock(pthread_mutex_t *m)
{
    if (m == nullptr) {
        DMS_PRINT("mutex is null!\n");
        return -1;
    }
    return pthread_mutex_lock(m);
}

extern "C" int send_mutex_unlock(pthread_mutex_t *m)
{
    if (m == nullptr) {
        DMS_PRINT("mutex is null!\n");
        return -1;
    }
    return pthread_mutex_unlock(m);
}
