/* neighbors: probes the bus and lists who answered with their mids. */
#include "buscli.h"

int buscli_neighbors(const buscli_options *opt, int argc, char **argv)
{
    dms_handler *handler;
    struct list_head *pos;
    unsigned found = 0;
    uint32_t i;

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
    handler = g_msg_box_handler;
    g_network_module.mutex_lock(handler->mutex);
    for (pos = handler->neighbors.next; pos != &handler->neighbors; pos = pos->next) {
        const dms_neighbor *neighbor = list_entry(pos, dms_neighbor, node);
        printf("%u:", neighbor->id);
        for (i = 0; i < neighbor->mid_num; i++)
            printf(" %u", neighbor->mids[i]);
        putchar('\n');
        found++;
    }
    g_network_module.mutex_unlock(handler->mutex);
    fprintf(stderr, "buscli: %u endpoints answered\n", found);
    bus_close();
    return BUSCLI_OK;
}
