// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The loop: one pass builds the descriptor sets, waits in select, dispatches
// ready descriptors and runs due timers. Marked records are freed here, and
// only here, so a walk's saved next pointer survives any callback.
#include "corekit/inet/inet_internal.h"

#include "corekit/clock/clock.h"
#include "corekit/sock/sock.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

using namespace corekit::inet_detail;

namespace {

constexpr uint64_t kLongestWaitUs = 1000000;
constexpr uint64_t kShortestWaitUs = 1000;

struct PassSets {
    fd_set read;
    fd_set write;
    int maxfd;
};

// Descriptors callbacks closed during one walk, closed once the walk has
// released the loop's lock (close_after_walk). Lives on the loop thread's
// stack for the walk, found through a thread-specific key (the library
// links no TLS support of the dynamic loader).
class ClosesAfterWalk {
public:
    ClosesAfterWalk() { pthread_setspecific(key(), this); }
    ~ClosesAfterWalk()
    {
        pthread_setspecific(key(), nullptr);
        for (int i = 0; i < count_; ++i)
            close(fds_[i]);
    }
    ClosesAfterWalk(const ClosesAfterWalk &) = delete;
    ClosesAfterWalk &operator=(const ClosesAfterWalk &) = delete;

    static bool defer(int fd)
    {
        auto *walk = static_cast<ClosesAfterWalk *>(pthread_getspecific(key()));
        if (!walk || walk->count_ == kMaxFds)
            return false;
        walk->fds_[walk->count_++] = fd;
        return true;
    }

private:
    static constexpr int kMaxFds = 128;
    static pthread_key_t key()
    {
        static pthread_once_t once = PTHREAD_ONCE_INIT;
        static pthread_key_t walk_key;
        pthread_once(&once, [] { pthread_key_create(&walk_key, nullptr); });
        return walk_key;
    }
    int fds_[kMaxFds];
    int count_ = 0;
};

constexpr uint64_t kNoneAdded = UINT64_MAX;

// The loop a thread is running, found through a thread-specific key like
// the closes above. A timer added on that thread needs no wake-up
// datagram: the loop is not waiting, and it takes the new expiry into the
// wait it chooses next (earliest_added).
struct RunningLoop {
    const inet_handler *handler;
    uint64_t earliest_added;
    RunningLoop *outer; // a loop run from a callback of another one

    static pthread_key_t key()
    {
        static pthread_once_t once = PTHREAD_ONCE_INIT;
        static pthread_key_t running_key;
        pthread_once(&once, [] { pthread_key_create(&running_key, nullptr); });
        return running_key;
    }
};

void free_socket(inet_socket *sock)
{
    list_del(&sock->node);
    free(sock);
}

void free_timer(inet_timer *timer)
{
    list_del(&timer->node);
    free(timer);
}

// Walks on from *pos to the next socket record not marked as deleted,
// freeing the marked ones it passes. *pos is left on the record after the
// one returned, so a callback run on that record cannot break the walk.
inet_socket *next_live_socket(inet_handler *handler, list_head **pos)
{
    while (*pos != &handler->sockets) {
        inet_socket *sock = socket_of(*pos);
        *pos = (*pos)->next;
        if (sock->callback)
            return sock;
        free_socket(sock);
    }
    return nullptr;
}

void build_sets(inet_handler *handler, PassSets *sets)
{
    FD_ZERO(&sets->read);
    FD_ZERO(&sets->write);
    sets->maxfd = -1;

    MutexLock lock(&handler->mutex);
    list_head *pos = handler->sockets.next;
    while (inet_socket *sock = next_live_socket(handler, &pos)) {
        sets->maxfd = sock_fd_add(sock->fd, sets->maxfd, &sets->read);
        if (sock->pre_select)
            sets->maxfd = sock->pre_select(sets->maxfd, &sets->read, &sets->write);
    }
}

// select reads and writes maxfd + 1 bits of each set; the sets hold no more.
int select_count(int maxfd)
{
    return maxfd >= FD_SETSIZE ? FD_SETSIZE : maxfd + 1;
}

void dispatch_sockets(inet_handler *handler, fd_set *read, fd_set *write)
{
    MutexLock lock(&handler->mutex);
    list_head *pos = handler->sockets.next;
    while (inet_socket *sock = next_live_socket(handler, &pos)) {
        // Descriptors were checked against FD_SETSIZE when they were added.
        if (FD_ISSET(sock->fd, read) || FD_ISSET(sock->fd, write))
            sock->callback(sock->fd);
        // A callback that deleted its own record may have released what
        // the hook works on.
        if (sock->callback && sock->post_select)
            sock->post_select(read);
    }
}

// Where a timer stands after its turn in the walk: its wait until its next
// expiry (kLongestWaitUs when it sets no bound) and whether its callback ran.
struct TimerTurn {
    uint64_t wait;
    bool called;
};

// Runs the due calls of one timer.
TimerTurn serve_timer(inet_timer *timer, uint64_t now)
{
    if (now < timer->expire)
        return {timer->expire - now, false};

    uint64_t calls = 1;
    uint64_t wait = kLongestWaitUs;
    if (timer->repeat != INET_TIMER_ONCE) {
        const PeriodicDue due = periodic_due(now, timer->expire, timer->interval * 1000u);
        calls = due.calls;
        wait = due.wait_us;
        timer->expire = due.next_expire;
    }
    // A callback may delete its own timer in the middle of a catch-up burst.
    for (uint64_t i = 0; i < calls && timer->callback; ++i)
        timer->callback(timer->arg);

    if (timer->repeat == INET_TIMER_ONCE)
        free_timer(timer);
    return {wait, true};
}

// The wait until expire, from now.
uint64_t wait_until(uint64_t expire, uint64_t now)
{
    return expire > now ? expire - now : 0;
}

// Serves the timers and returns the wait before the next pass. Every due
// decision needs the time, but where there is no vDSO (the board) each
// clock read is a system call: the walk reads the clock once, and again
// only after a callback ran, which may have taken any time, or after
// kRecordsPerReading records, which take some 100 us on the board.
uint64_t run_timers(inet_handler *handler, RunningLoop *running)
{
    constexpr int kRecordsPerReading = 1024;
    MutexLock lock(&handler->mutex);
    uint64_t smallest_wait = kLongestWaitUs;
    // Timers added before the walk are on the list; those its callbacks
    // add land in front of it, and the next pass takes them in before it
    // waits.
    running->earliest_added = kNoneAdded;
    uint64_t now = ostk_get_us();
    int unread = 0;
    list_head *pos = handler->timers.next;
    while (pos != &handler->timers) {
        inet_timer *timer = timer_of(pos);
        pos = pos->next;
        if (!timer->callback) {
            free_timer(timer);
            continue;
        }
        if (++unread > kRecordsPerReading) {
            now = ostk_get_us();
            unread = 0;
        }
        const TimerTurn turn = serve_timer(timer, now);
        if (turn.wait < smallest_wait)
            smallest_wait = turn.wait;
        if (turn.called) {
            now = ostk_get_us();
            unread = 0;
        }
    }
    if (list_empty(&handler->timers))
        return kLongestWaitUs;
    return smallest_wait < kShortestWaitUs ? kShortestWaitUs : smallest_wait;
}

timeval timeval_of(uint64_t us)
{
    timeval tv;
    tv.tv_sec = static_cast<time_t>(us / 1000000u);
    tv.tv_usec = static_cast<suseconds_t>(us % 1000000u);
    return tv;
}

// One pass; the timeout is both what select waits and, when select is not
// called or fails, what the pass sleeps. Returns the next pass's timeout.
uint64_t run_pass(inet_handler *handler, RunningLoop *running, uint64_t timeout_us)
{
    PassSets sets;
    build_sets(handler, &sets);
    const int wakeup_fd = handler->timer_triger_fd;
    if (wakeup_fd != -1)
        sets.maxfd = sock_fd_add(wakeup_fd, sets.maxfd, &sets.read);
    // A timer callback or a pre_select hook added a timer after the walk
    // that chose the wait.
    if (running->earliest_added != kNoneAdded) {
        const uint64_t wait = wait_until(running->earliest_added, ostk_get_us());
        if (wait < timeout_us)
            timeout_us = wait < kShortestWaitUs ? kShortestWaitUs : wait;
        running->earliest_added = kNoneAdded;
    }

    int ready = -1;
    if (sets.maxfd > 0) {
        timeval tv = timeval_of(timeout_us);
        ready = select(select_count(sets.maxfd), &sets.read, &sets.write, nullptr, &tv);
    }
    if (ready > 0) {
        if (wakeup_fd >= 0 && wakeup_fd < FD_SETSIZE && FD_ISSET(wakeup_fd, &sets.read))
            wakeup_consume(wakeup_fd);
        ClosesAfterWalk closes;
        dispatch_sockets(handler, &sets.read, &sets.write);
    }

    uint64_t next_timeout;
    {
        ClosesAfterWalk closes;
        next_timeout = run_timers(handler, running);
    }
    // Without select (nothing to watch, or a registered descriptor was
    // closed, or a signal came) the pass still has to wait.
    if (ready < 0)
        corekit::sleep_us(next_timeout);
    return next_timeout;
}

} // namespace

bool corekit::inet_detail::note_timer_on_loop_thread(const inet_handler *handler, uint64_t expire_us)
{
    auto *running = static_cast<RunningLoop *>(pthread_getspecific(RunningLoop::key()));
    if (!running || running->handler != handler)
        return false;
    if (expire_us < running->earliest_added)
        running->earliest_added = expire_us;
    return true;
}

void corekit::inet_detail::close_after_walk(int fd)
{
    if (fd >= 0 && !ClosesAfterWalk::defer(fd))
        close(fd);
}

extern "C" void inet_start_loop_core(inet_handler *handler)
{
    if (!handler)
        return;
    prctl(PR_SET_NAME, handler->thread_name, 0, 0, 0);
    store_running(handler, 1);

    RunningLoop running = {handler, kNoneAdded, static_cast<RunningLoop *>(pthread_getspecific(RunningLoop::key()))};
    pthread_setspecific(RunningLoop::key(), &running);
    uint64_t timeout_us = kShortestWaitUs;
    do {
        timeout_us = run_pass(handler, &running, timeout_us);
    } while (load_running(handler));
    pthread_setspecific(RunningLoop::key(), running.outer);
}

extern "C" void inet_stop_loop_core(inet_handler *handler)
{
    if (!handler)
        return;
    store_running(handler, 0);
}
