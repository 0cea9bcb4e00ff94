// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Substitute for the system work queue: each work item gets a worker thread
// of its own, which gives the kernel's guarantees that matter here (an item
// never runs twice at once; an item may queue and flush another one).
#include <condition_variable>
#include <thread>

#include "gimbal/user/user.h"
#include "gimbal/user/user_internal.h"

namespace gimbal_user {
namespace {

// Never destroyed: a process that exits while workers still wait (the
// module not unloaded) must not block in a static destructor on them.
std::mutex &g_lock = *new std::mutex;
std::condition_variable &g_changed = *new std::condition_variable;
long g_outstanding = 0; // runs queued and not yet finished, all items

struct WorkItem {
    gimbal_work *work = nullptr;
    bool pending = false;
    bool running = false;
    bool quit = false;
    std::thread thread;
};

void worker_loop(WorkItem *item)
{
    std::unique_lock<std::mutex> held(g_lock);
    for (;;) {
        g_changed.wait(held, [item] { return item->pending || item->quit; });
        if (item->pending) {
            item->pending = false;
            item->running = true;
            held.unlock();
            item->work->fn(item->work);
            held.lock();
            item->running = false;
            g_outstanding--;
            g_changed.notify_all();
            continue;
        }
        return;
    }
}

} // namespace

namespace detail {

int work_init(gimbal_work *work)
{
    auto *item = new WorkItem;
    item->work = work;
    item->thread = std::thread(worker_loop, item);
    work->impl = item;
    return 0;
}

void work_destroy(gimbal_work *work)
{
    auto *item = static_cast<WorkItem *>(work->impl);
    if (!item)
        return;
    {
        std::unique_lock<std::mutex> held(g_lock);
        g_changed.wait(held, [item] { return !item->pending && !item->running; });
        item->quit = true;
        g_changed.notify_all();
    }
    item->thread.join();
    delete item;
    work->impl = nullptr;
}

int work_queue(gimbal_work *work)
{
    auto *item = static_cast<WorkItem *>(work->impl);
    std::lock_guard<std::mutex> guard(g_lock);
    if (item->pending)
        return 0;
    item->pending = true;
    g_outstanding++;
    g_changed.notify_all();
    return 1;
}

void work_flush(gimbal_work *work)
{
    auto *item = static_cast<WorkItem *>(work->impl);
    std::unique_lock<std::mutex> held(g_lock);
    g_changed.wait(held, [item] { return !item->pending && !item->running; });
}

} // namespace detail

bool work_idle()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_outstanding == 0;
}

void work_wait_idle()
{
    std::unique_lock<std::mutex> held(g_lock);
    g_changed.wait(held, [] { return g_outstanding == 0; });
}

} // namespace gimbal_user
