/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* neighbors: probes the bus and lists who answered with their mids, by
 * id, with the process behind each where the router's tables tell. */
#include <string.h>

#include "buscli.h"

static void print_peer(const bus_peer *peer, int json)
{
    char comm[64];
    const long pid = port_owner(peer->id, comm, sizeof comm);
    uint32_t m;

    if (json) {
        fprintf(buscli_data, "{\"id\":%u,\"mids\":[", peer->id);
        for (m = 0; m < peer->mid_num; m++)
            fprintf(buscli_data, "%s%u", m ? "," : "", peer->mids[m]);
        fputc(']', buscli_data);
        if (pid > 0) {
            fprintf(buscli_data, ",\"pid\":%ld,\"process\":", pid);
            json_string(buscli_data, comm, strlen(comm));
        }
        fputs("}\n", buscli_data);
        return;
    }
    fprintf(buscli_data, "%u:", peer->id);
    for (m = 0; m < peer->mid_num; m++)
        fprintf(buscli_data, " %u", peer->mids[m]);
    if (pid > 0)
        fprintf(buscli_data, "\tpid %ld %s", pid, comm);
    fputc('\n', buscli_data);
}

int buscli_neighbors(const buscli_options *opt, int argc, char **argv)
{
    bus_peer *peers;
    size_t n;
    size_t i;

    (void)argv;
    if (argc != 0) {
        fprintf(stderr, "buscli: neighbors takes no arguments\n");
        return BUSCLI_USAGE;
    }
    /* Opening the endpoint sends the probe; the answers arrive as
     * advertisements while the bus is read. */
    if (bus_open(opt->id) != 0)
        return BUSCLI_FAILED;
    bus_pump_for(opt->wait_ms);
    if (bus_peers(&peers, &n) != 0) {
        fprintf(stderr, "buscli: out of memory\n");
        bus_close();
        return BUSCLI_FAILED;
    }
    for (i = 0; i < n; i++)
        print_peer(&peers[i], opt->json);
    bus_peers_free(peers, n);
    fprintf(stderr, "buscli: %u endpoints answered\n", (unsigned)n);
    bus_close();
    return BUSCLI_OK;
}
