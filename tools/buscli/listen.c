/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* listen MID...: prints every message for the mids as it arrives. */
#include <stdlib.h>

#include "buscli.h"
#include "services.h"

/* Checks the mids, joins the bus, attaches one callback to each mid and then pumps messages
   through it. The callback gets no context of its own, so the output format and the message count
   pass through file-level variables, and the pump is given the counter's address. */
static volatile long g_seen;
static int g_json;

static int on_message(dms_handler *handler, void *data, uint32_t len, uint32_t from)
{
    print_decoded_message(buscli_data, from, (uint32_t)dms_get_uid(handler), bus_current_mid(handler), data, len,
                          g_json);
    (void)fflush(buscli_data); /* a closed output has no one to tell */
    g_seen++;
    return 0;
}

int buscli_listen(const buscli_options *opt, int argc, char **argv)
{
    int i;

    if (argc < 1) {
        fprintf(stderr, "buscli: listen needs at least one MID\n");
        return BUSCLI_USAGE;
    }
    for (i = 0; i < argc; i++) {
        uint32_t mid;
        if (parse_mid(argv[i], &mid) != 0)
            return BUSCLI_USAGE;
    }
    g_json = opt->json;
    if (bus_open(opt->id) != 0)
        return BUSCLI_FAILED;
    for (i = 0; i < argc; i++) {
        const uint32_t mid = (uint32_t)strtoul(argv[i], NULL, 0);
        if (msg_attach_handler(mid, on_message) != 0) {
            fprintf(stderr, "buscli: cannot listen to mid %u (services use 33 to 12288, or above 20480)\n", mid);
            bus_close();
            return BUSCLI_USAGE;
        }
    }
    fprintf(stderr, "buscli: listening as endpoint %d\n", dms_get_uid(g_msg_box_handler));
    bus_pump_until(&g_seen, opt->count, opt->timeout_ms, NULL);
    bus_close();
    return BUSCLI_OK;
}
