#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <corekit/clock/clock.h>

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

/* 64 bits: a long of milliseconds since boot overflows on the camera
 * after 24 days, and so does a timeout of as many. */
static uint64_t now_ms(void)
{
    return ostk_get_us() / 1000;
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
    const uint64_t end = now_ms() + (uint64_t)wait_ms;
    uint64_t now;

    while (!g_interrupted && (now = now_ms()) < end)
        pump_once((int)(end - now));
}

void bus_pump_until(const volatile long *seen, long count, int timeout_s, void (*between)(void))
{
    const uint64_t end = now_ms() + (uint64_t)timeout_s * 1000;

    while (!g_interrupted) {
        if (between != NULL)
            between();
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
