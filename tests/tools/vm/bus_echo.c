/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* bus_echo ID MID: joins the bus as endpoint ID and answers every message
 * on MID with the same payload on MID + 1 to its sender, until SIGTERM.
 * Polls the bus socket itself, with no event-loop thread. */
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <busline/busline.h>

static volatile sig_atomic_t g_stop;
static uint32_t g_mid;

static void on_signal(int sig)
{
    (void)sig;
    g_stop = 1;
}

static int on_request(dms_handler *handler, void *data, uint32_t len, uint32_t from)
{
    (void)handler;
    msg_sendto(g_mid + 1, data, len, from);
    return 0;
}

int main(int argc, char **argv)
{
    struct pollfd p;

    if (argc != 3) {
        fprintf(stderr, "usage: bus_echo ID MID\n");
        return 2;
    }
    g_mid = (uint32_t)strtoul(argv[2], NULL, 10);
    signal(SIGTERM, on_signal);
    if (msg_box_init((uint32_t)strtoul(argv[1], NULL, 10)) != 0 || msg_attach_handler(g_mid, on_request) != 0)
        return 1;
    printf("bus_echo: ready\n");
    fflush(stdout);
    p.fd = msg_get_fd();
    p.events = POLLIN;
    while (!g_stop) {
        p.revents = 0;
        if (poll(&p, 1, 100) == 1)
            msg_recv_handler(p.fd);
    }
    return 0;
}
