/* log TEXT: pushes one log record to the log collector, as a service's
 * msg_push_log does, with the function name and level given. */
#include "buscli.h"

int buscli_log(const buscli_options *opt, int argc, char **argv)
{
    if (argc != 1) {
        fprintf(stderr, "buscli: log needs TEXT\n");
        return BUSCLI_USAGE;
    }
    if (bus_open(opt->id) != 0)
        return BUSCLI_FAILED;
    /* The record goes out only once the collector's advertisement says it
     * listens to the log mid. */
    bus_pump_for(opt->wait_ms);
    if (msg_push_log(opt->level, opt->func, (uint32_t)opt->line, "%s", argv[0]) != 0) {
        bus_close();
        return BUSCLI_FAILED;
    }
    bus_close();
    return BUSCLI_OK;
}
