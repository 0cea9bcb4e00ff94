/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* wait N: until an endpoint with id N, or one advertising mid N, is on the
 * bus. Endpoints that listen to routed mids answer the probe at once; one
 * that joins later is seen by its advertisement. An endpoint with no
 * routed mid answers no probe and is seen only when it joins. */
#include <stdlib.h>

#include "buscli.h"

static uint32_t g_wanted;
static volatile long g_found;

static int peer_matches(const bus_peer *peer)
{
    uint32_t m;

    if (peer->id == g_wanted)
        return 1;
    for (m = 0; m < peer->mid_num; m++) {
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

int buscli_wait(const buscli_options *opt, int argc, char **argv)
{
    if (argc != 1) {
        fprintf(stderr, "buscli: wait needs one ID or MID\n");
        return BUSCLI_USAGE;
    }
    if (parse_nonzero(argv[0], "ID or MID", &g_wanted) != 0)
        return BUSCLI_USAGE;
    if (bus_open(opt->id) != 0)
        return BUSCLI_FAILED;
    bus_pump_until(&g_found, 1, (uint64_t)opt->timeout, look);
    bus_close();
    if (!g_found) {
        fprintf(stderr, "buscli: no endpoint %u and none advertising mid %u within %ld ms\n", g_wanted, g_wanted,
                opt->timeout);
        return BUSCLI_FAILED;
    }
    return BUSCLI_OK;
}
