/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* bus_peer echo ID MID: joins the bus as endpoint ID and answers every
 * message on MID with the same payload on MID + 1 to its sender, until
 * SIGTERM.
 * bus_peer flood ID MID COUNT TO: sends COUNT messages on MID to endpoint
 * TO as fast as it can, whatever becomes of them.
 * Polls the bus socket itself, with no event-loop thread. */
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

static int echo(void)
{
    struct pollfd p;

    signal(SIGTERM, on_signal);
    if (msg_attach_handler(g_mid, on_request) != 0)
        return 1;
    printf("bus_peer: ready\n");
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

static int flood(unsigned long count, uint32_t to)
{
    unsigned long i;

    for (i = 0; i < count; i++) {
        const uint32_t seq = (uint32_t)i;
        (void)msg_sendto(g_mid, &seq, sizeof seq, to);
    }
    return 0;
}

int main(int argc, char **argv)
{
    const int is_echo = argc == 4 && strcmp(argv[1], "echo") == 0;
    const int is_flood = argc == 6 && strcmp(argv[1], "flood") == 0;

    if (!is_echo && !is_flood) {
        fprintf(stderr, "usage: bus_peer echo ID MID | bus_peer flood ID MID COUNT TO\n");
        return 2;
    }
    g_mid = (uint32_t)strtoul(argv[3], NULL, 10);
    if (msg_box_init((uint32_t)strtoul(argv[2], NULL, 10)) != 0)
        return 1;
    return is_echo ? echo() : flood(strtoul(argv[4], NULL, 10), (uint32_t)strtoul(argv[5], NULL, 10));
}
