// corekit's resolver on the process-wide loop.
#include "bench/dns/bench.h"

#include "corekit/dns/dns.h"
#include "corekit/inet/inet.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <mutex>
#include <algorithm>
#include <thread>

namespace bench {

namespace {

struct Window {
    std::mutex mutex;
    std::condition_variable changed;
    int in_flight = 0;
    int resolved = 0;
    int failed = 0;
};

void on_ok(uint32_t, void *arg)
{
    auto *window = static_cast<Window *>(arg);
    std::lock_guard<std::mutex> lock(window->mutex);
    --window->in_flight;
    ++window->resolved;
    window->changed.notify_all();
}

void on_fail(void *arg, int)
{
    auto *window = static_cast<Window *>(arg);
    std::lock_guard<std::mutex> lock(window->mutex);
    --window->in_flight;
    ++window->failed;
    window->changed.notify_all();
}

uint32_t g_server = 0;

int provide(uint32_t *first, uint32_t *second, uint32_t *third)
{
    *first = g_server;
    *second = *third = 0;
    return 0;
}

Window g_window;

void set_up()
{
    static std::once_flag once;
    std::call_once(once, [] {
        inet_init(0);
        std::thread([] { inet_start_loop(); }).detach();
        dns_list_init();
        // dnsmasq alone: no built-in servers.
        dns_set_default_servers(nullptr, nullptr);
        inet_pton(AF_INET, kServer, &g_server);
        register_get_dns_server_handle(provide);
    });
}

} // namespace

Resolution resolve_corekit(const std::vector<std::string> &names)
{
    set_up();
    Window &window = g_window;
    {
        std::lock_guard<std::mutex> lock(window.mutex);
        window.in_flight = window.resolved = window.failed = 0;
    }
    const uint64_t start = now_ns();
    for (const std::string &name : names) {
        {
            std::unique_lock<std::mutex> lock(window.mutex);
            window.changed.wait(lock, [&] { return window.in_flight < in_flight; });
            ++window.in_flight;
        }
        dns_query_start(name.c_str(), on_ok, on_fail, &window);
    }
    std::unique_lock<std::mutex> lock(window.mutex);
    window.changed.wait(lock, [&] { return window.in_flight == 0; });
    Resolution result;
    result.seconds = static_cast<double>(now_ns() - start) / 1e9;
    result.resolved = window.resolved;
    result.failed = window.failed;
    return result;
}

void forget_corekit(const std::vector<std::string> &names)
{
    for (const std::string &name : names)
        dns_query_free(name.c_str(), on_ok, on_fail, &g_window);
}

double corekit_cached_lookups(const std::vector<std::string> &names, int count)
{
    double total_ns = 0;
    int done = 0;
    while (done < count) {
        // Fill the caches: one attempt per name hands out the first address.
        forget_corekit(names);
        if (resolve_corekit(names).resolved != static_cast<int>(names.size()))
            return -1;
        const int batch = std::min<int>(count - done, static_cast<int>(names.size()) * (kAddressesPerName - 1));
        const int before = g_window.resolved;
        {
            std::lock_guard<std::mutex> lock(g_window.mutex);
            g_window.in_flight = batch;
        }
        const uint64_t start = now_ns();
        for (int i = 0; i < batch; ++i)
            dns_query_start(names[static_cast<size_t>(i) % names.size()].c_str(), on_ok, on_fail, &g_window);
        total_ns += static_cast<double>(now_ns() - start);
        // Each was answered before dns_query_start returned.
        if (g_window.resolved - before != batch)
            return -1;
        done += batch;
    }
    forget_corekit(names);
    return total_ns / count;
}

} // namespace bench
