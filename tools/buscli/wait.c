/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* wait N: until an endpoint with id N, or one advertising mid N, is on the
 * bus; wait --id N only the endpoint, wait --mid N only the mid. Endpoints that listen to routed mids answer the probe at once; one
 * that joins later is seen by its advertisement. An endpoint with no
 * routed mid answers no probe and is seen only when it joins. */
#include <stdlib.h>

#include "buscli.h"

static uint32_t g_wanted;
static int g_by_id = 1;
static int g_by_mid = 1;
static volatile long g_found;

static int peer_matches(const bus_peer *peer)
{
    uint32_t m;

    if (g_by_id && peer->id == g_wanted)
        return 1;
    for (m = 0; g_by_mid && m < peer->mid_num; m++) {
        if (peer->mids[m] == g_wanted)
            return 1;
    }
    return 0;
}

static void look(void)
{
    bus_peer *peers;
    size_t n;
    size_t i;

    if (g_found || bus_peers(&peers, &n) != 0)
        return;
    for (i = 0; i < n && !g_found; i++)
        g_found = peer_matches(&peers[i]);
    bus_peers_free(peers, n);
}

/* The target: the bare number, --mid, or --id when neither is given
 * (--id with another target is the endpoint id buscli itself takes, as
 * it always was). */
static int choose_target(const buscli_options *opt, int argc, char **argv, uint32_t *own_id)
{
    *own_id = opt->id;
    if (argc > 1 || (argc == 1 && opt->wait_mid != 0)) {
        fprintf(stderr, "buscli: wait needs one ID or MID (a bare number, --id ID or --mid MID)\n");
        return -1;
    }
    if (argc == 1) {
        if (parse_nonzero(argv[0], "ID or MID", &g_wanted) != 0)
            return -1;
        return 0;
    }
    if (opt->wait_mid != 0) {
        g_wanted = opt->wait_mid;
        g_by_id = 0;
        return 0;
    }
    if (opt->id == 0) {
        fprintf(stderr, "buscli: wait needs one ID or MID (a bare number, --id ID or --mid MID)\n");
        return -1;
    }
    g_wanted = opt->id;
    g_by_mid = 0;
    *own_id = 0;
    return 0;
}

int buscli_wait(const buscli_options *opt, int argc, char **argv)
{
    uint32_t own_id;

    if (choose_target(opt, argc, argv, &own_id) != 0)
        return BUSCLI_USAGE;
    if (bus_open(own_id) != 0)
        return BUSCLI_FAILED;
    bus_pump_until(&g_found, 1, opt->timeout_ms, look);
    bus_close();
    if (g_found)
        return BUSCLI_OK;
    if (!g_by_mid)
        fprintf(stderr, "buscli: no endpoint %u within %llu ms\n", g_wanted, (unsigned long long)opt->timeout_ms);
    else if (!g_by_id)
        fprintf(stderr, "buscli: none advertising mid %u within %llu ms\n", g_wanted,
                (unsigned long long)opt->timeout_ms);
    else
        fprintf(stderr, "buscli: no endpoint %u and none advertising mid %u within %llu ms\n", g_wanted, g_wanted,
                (unsigned long long)opt->timeout_ms);
    return BUSCLI_FAILED;
}
