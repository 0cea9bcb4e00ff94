/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <corekit/clock/clock.h>

#include "buscli.h"

static volatile sig_atomic_t g_interrupted;

static void on_signal(int sig)
{
    (void)sig;
    g_interrupted = 1;
}

/* The kernel router serves netlink protocol 30; without it a bus socket
 * cannot even be created. */
static int kernel_router_missing(void)
{
    /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
    const char *env = getenv("BUSLINE_ROUTER");
    int fd;

    if (env != NULL && strcmp(env, "host") == 0)
        return 0;
    fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_DMS);
    if (fd >= 0) {
        (void)close(fd);
        return 0;
    }
    return errno == EPROTONOSUPPORT || errno == EAFNOSUPPORT;
}

/* Ids of the process's own: the base plus the process id first, then
 * others of the same range, should a process of another namespace hold
 * that one. */
static int open_own_id(void)
{
    uint32_t id = BUSCLI_OWN_ID_BASE + (uint32_t)getpid() % 0x0fffffffu;
    int attempt;

    for (attempt = 0; attempt < 8; attempt++) {
        if (msg_box_init(id) == 0)
            return 0;
        if (kernel_router_missing())
            return -1;
        id = BUSCLI_OWN_ID_BASE + (id * 2654435761u) % 0x0fffffffu;
    }
    return -1;
}

static void say_why(uint32_t id)
{
    if (kernel_router_missing()) {
        fprintf(stderr,
                "buscli: no bus router: this kernel serves no netlink protocol %u; load dms_router.ko,\n"
                "buscli: or use the host router (--router host, or BUSLINE_ROUTER=host in every bus process)\n",
                NETLINK_DMS);
    } else if (id != 0) {
        fprintf(stderr, "buscli: cannot open endpoint %u: is another process on the bus with that id?\n", id);
    } else {
        fprintf(stderr, "buscli: cannot open a bus endpoint\n");
    }
}

int bus_open(uint32_t id)
{
    struct sigaction sa;
    const int rc = id == 0 ? open_own_id() : msg_box_init(id);

    if (rc != 0) {
        say_why(id);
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

void bus_pump_until(const volatile long *seen, long count, uint64_t timeout_ms, void (*between)(void))
{
    const uint64_t end = now_ms() + timeout_ms;

    while (!g_interrupted) {
        if (between != NULL)
            between();
        if (count > 0 && *seen >= count)
            return;
        if (timeout_ms > 0 && now_ms() >= end)
            return;
        pump_once(timeout_ms > 0 && end - now_ms() < 100 ? (int)(end - now_ms()) : 100);
    }
}

int bus_interrupted(void)
{
    return g_interrupted != 0;
}
