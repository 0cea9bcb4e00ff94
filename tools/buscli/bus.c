#include <poll.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "buscli.h"

static volatile sig_atomic_t g_interrupted;

static void on_signal(int sig)
{
    (void)sig;
    g_interrupted = 1;
}

int bus_open(uint32_t id)
{
    struct sigaction sa;

    if (id == 0)
        id = 0x10000000u + (uint32_t)getpid();
    if (msg_box_init(id) != 0) {
        fprintf(stderr, "buscli: cannot open a bus endpoint with id %u\n", id);
        return -1;
    }
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGTERM, &sa, NULL);
    return 0;
}

void bus_close(void)
{
    if (g_msg_box_handler == NULL)
        return;
    dms_destroy_handler(g_msg_box_handler);
    g_msg_box_handler = NULL;
}

static long now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* Waits up to ms for the bus socket and dispatches what is queued. */
static void pump_once(int ms)
{
    struct pollfd p;

    p.fd = msg_get_fd();
    p.events = POLLIN;
    p.revents = 0;
    if (poll(&p, 1, ms) == 1)
        msg_recv_handler(p.fd);
}

void bus_pump_for(int wait_ms)
{
    const long end = now_ms() + wait_ms;
    long left;

    while (!g_interrupted && (left = end - now_ms()) > 0)
        pump_once((int)left);
}

void bus_pump_until(const volatile long *seen, long count, int timeout_s)
{
    const long end = now_ms() + (long)timeout_s * 1000;

    while (!g_interrupted) {
        if (count > 0 && *seen >= count)
            return;
        if (timeout_s > 0 && now_ms() >= end)
            return;
        pump_once(100);
    }
}

uint32_t bus_current_mid(const dms_handler *handler)
{
    dms_msg_hdr hdr;
    memcpy(&hdr, handler->recv_buf, sizeof hdr);
    return hdr.mid;
}
