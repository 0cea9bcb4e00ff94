/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// A mutex held for a scope, so no path returns with it held. Header-only,
// shared by the C++ inside corekit and busline; never installed.
#pragma once

#include <pthread.h>

namespace corekit {

// How a plain pthread mutex is taken and released.
struct PthreadMutexOps {
    static void lock(pthread_mutex_t *mutex) { pthread_mutex_lock(mutex); }
    static void unlock(pthread_mutex_t *mutex) { pthread_mutex_unlock(mutex); }
};

// unlock() lets a function drop the mutex early (before printing or calling
// out); lock() takes it again. Ops says how the mutex is taken, for locks
// reached through a table.
template <typename Ops = PthreadMutexOps>
class ScopedLock {
public:
    explicit ScopedLock(pthread_mutex_t *mutex) : mutex_(mutex) { Ops::lock(mutex_); }
    ~ScopedLock() { unlock(); }
    ScopedLock(const ScopedLock &) = delete;
    ScopedLock &operator=(const ScopedLock &) = delete;

    void unlock()
    {
        if (!held_)
            return;
        held_ = false;
        Ops::unlock(mutex_);
    }
    void lock()
    {
        if (held_)
            return;
        Ops::lock(mutex_);
        held_ = true;
    }

private:
    pthread_mutex_t *mutex_;
    bool held_ = true;
};

using MutexLock = ScopedLock<>;

} // namespace corekit
