/* neighbors: probes the bus and lists who answered with their mids, by id. */
#include "buscli.h"

int buscli_neighbors(const buscli_options *opt, int argc, char **argv)
{
    bus_peer *peers;
    size_t n;
    size_t i;
    uint32_t m;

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
    for (i = 0; i < n; i++) {
        fprintf(buscli_data, "%u:", peers[i].id);
        for (m = 0; m < peers[i].mid_num; m++)
            fprintf(buscli_data, " %u", peers[i].mids[m]);
        fputc('\n', buscli_data);
    }
    bus_peers_free(peers, n);
    fprintf(stderr, "buscli: %u endpoints answered\n", (unsigned)n);
    bus_close();
    return BUSCLI_OK;
}
