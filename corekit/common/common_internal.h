// Header-only helpers shared by the C++ inside corekit and busline; nothing
// here is exported or installed.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <string.h>

namespace corekit {

// How a plain pthread mutex is taken and released.
struct PthreadMutexOps {
    static void lock(pthread_mutex_t *mutex) { pthread_mutex_lock(mutex); }
    static void unlock(pthread_mutex_t *mutex) { pthread_mutex_unlock(mutex); }
};

// Holds a mutex for a scope, so no path returns with it held. unlock() lets a
// function drop it early (before printing or calling out); lock() takes it
// again. Ops says how the mutex is taken, for locks reached through a table.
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

// strerror for code that runs in many threads: strerror may hand every
// caller one static buffer (it does in small C libraries); this writes the
// text into the caller's. Takes the result of either strerror_r, the GNU
// one (the text) or the XSI one (0 or an error).
inline const char *error_text_result(const char *text, const char *) { return text; }
inline const char *error_text_result(int failed, const char *buffer)
{
    return failed ? "Unknown error" : buffer;
}

template <size_t N>
const char *error_text(int err, char (&buffer)[N])
{
    buffer[0] = '\0';
    return error_text_result(strerror_r(err, buffer, N), buffer);
}

} // namespace corekit
