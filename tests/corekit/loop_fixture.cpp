// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
#include "tests/corekit/loop_fixture.h"

#include "corekit/clock/clock.h"
#include "tests/fixtures/child_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace looptest {

namespace {

std::atomic<int> g_passes{0};
SharedU64 g_last_pass_us;

int never_ready(int)
{
    return 0;
}
void nothing(void *) {}

} // namespace

int count_pass(int maxfd, fd_set *, fd_set *)
{
    // The time is stored before the count goes up, so whoever sees the new count finds a time from
    // that pass or a later one.
    g_last_pass_us.store(ostk_get_us());
    g_passes.fetch_add(1);
    return maxfd;
}

void reset_passes()
{
    g_passes.store(0);
    g_last_pass_us.store(0);
}

Loop::Loop(const char *thread_name) : handler_(inet_init_core(0, thread_name))
{
    if (!handler_)
        ADD_FAILURE() << "inet_init_core failed";
}

Loop::~Loop()
{
    stop();
    release();
}

void Loop::start()
{
    thread_ = std::thread([this] { inet_start_loop_core(handler_); });
    // A stop issued before the loop set running would be lost.
    testkit::wait_until([this] { return __atomic_load_n(&handler_->running, __ATOMIC_ACQUIRE) == 1; }, 3000);
}

void Loop::stop()
{
    // Makes a second stop harmless, such as the destructor's after a test has already stopped the
    // loop.
    if (!thread_.joinable())
        return;
    // The request must precede the poke, or the woken loop could find nothing to do and wait
    // again.
    inet_stop_loop_core(handler_);
    poke();
    thread_.join();
}

void Loop::poke()
{
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, handler_->triger_path, sizeof addr.sun_path - 1);
    const char byte = 'p';
    sendto(fd, &byte, 1, 0, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    close(fd);
}

std::pair<int, int> Loop::socket_pair()
{
    int fds[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        ADD_FAILURE() << "socketpair";
    fds_.push_back(fds[0]);
    fds_.push_back(fds[1]);
    return {fds[0], fds[1]};
}

void Loop::add_pass_probe()
{
    reset_passes();
    // Only one end is registered. The other stays open in fds_, so no hang-up makes the probe
    // readable.
    const int fd = socket_pair().first;
    if (inet_add_socket_core(handler_, fd, never_ready, count_pass, nullptr) < 0)
        ADD_FAILURE() << "probe not added";
}

void Loop::keep_busy(uint64_t interval_ms)
{
    if (inet_add_high_precision_timer_core(handler_, nothing, nullptr, interval_ms, INET_TIMER_PERIODIC) < 0)
        ADD_FAILURE() << "busy timer not added";
}

int Loop::timer_count()
{
    return locked([this] {
        int n = 0;
        for (list_head *p = handler_->timers.next; p != &handler_->timers; p = p->next)
            ++n;
        return n;
    });
}

int Loop::socket_count()
{
    return locked([this] {
        int n = 0;
        for (list_head *p = handler_->sockets.next; p != &handler_->sockets; p = p->next)
            ++n;
        return n;
    });
}

void Loop::release()
{
    if (!handler_)
        return;
    // Handlers live for the whole process in the library; a test has to
    // take its own apart.
    for (list_head *p = handler_->timers.next; p != &handler_->timers;) {
        // The successor is read before the free, because node lies inside the freed record.
        list_head *next = p->next;
        free(list_entry(p, inet_timer, node));
        p = next;
    }
    for (list_head *p = handler_->sockets.next; p != &handler_->sockets;) {
        list_head *next = p->next;
        free(list_entry(p, inet_socket, node));
        p = next;
    }
    if (handler_->timer_triger_fd >= 0)
        close(handler_->timer_triger_fd);
    unlink(handler_->triger_path);
    pthread_mutex_destroy(&handler_->mutex);
    pthread_mutexattr_destroy(&handler_->mutex_attr);
    free(handler_);
    handler_ = nullptr;
    for (int fd : fds_)
        close(fd);
    fds_.clear();
}

int passes()
{
    return g_passes.load();
}
uint64_t last_pass_us()
{
    return g_last_pass_us.load();
}

bool wait_passes(int count, int timeout_ms)
{
    return testkit::wait_until([count] { return g_passes.load() >= count; }, timeout_ms);
}

// Returns the first match in list order, or null. It takes no lock, so call it through locked()
// while the loop runs; the record still belongs to the handler.
inet_timer *timer_with_arg(inet_handler *handler, const void *arg)
{
    for (list_head *p = handler->timers.next; p != &handler->timers; p = p->next) {
        inet_timer *timer = list_entry(p, inet_timer, node);
        if (timer->arg == arg)
            return timer;
    }
    return nullptr;
}

} // namespace looptest
