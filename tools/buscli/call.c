/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* call ID MID DATA --reply MID: a request and its answer. The request
 * leaves from an endpoint id of the process's own, so that any number of
 * calls may run at once; the first message on the reply mid from ID is
 * the answer. */
#include <stdlib.h>

#include "buscli.h"

#define CALL_DEFAULT_TIMEOUT_MS 1000L

static uint32_t g_service;
static int g_json;
static volatile long g_answers;

static int on_answer(dms_handler *handler, void *data, uint32_t len, uint32_t from)
{
    if (from != g_service || g_answers > 0)
        return 0;
    print_message(buscli_data, from, bus_current_mid(handler), data, len, g_json);
    g_answers++;
    return 0;
}

int buscli_call(const buscli_options *opt, int argc, char **argv)
{
    const long timeout_ms = opt->timeout > 0 ? opt->timeout : CALL_DEFAULT_TIMEOUT_MS;
    uint32_t mid;
    uint8_t *data;
    uint32_t len;
    int rc;

    if (argc != 3) {
        fprintf(stderr, "buscli: call needs ID MID DATA\n");
        return BUSCLI_USAGE;
    }
    if (opt->reply == 0) {
        fprintf(stderr, "buscli: call needs --reply MID, the mid the answer comes on\n");
        return BUSCLI_USAGE;
    }
    if (parse_nonzero(argv[0], "ID", &g_service) != 0 || parse_mid(argv[1], &mid) != 0 || mid > DMS_MID_ROUTED_MAX)
        return BUSCLI_USAGE;
    rc = parse_data(argv[2], &data, &len);
    if (rc != 0)
        return rc;
    g_json = opt->json;
    if (bus_open(opt->id) != 0 || msg_attach_handler(opt->reply, on_answer) != 0) {
        free(data);
        bus_close();
        return BUSCLI_FAILED;
    }
    rc = msg_sendto(mid, data, len, g_service);
    free(data);
    if (rc != 0) {
        fprintf(stderr, "buscli: endpoint %u did not take the request (is it on the bus, and reading?)\n", g_service);
        bus_close();
        return BUSCLI_FAILED;
    }
    bus_pump_until(&g_answers, 1, (uint64_t)timeout_ms, NULL);
    bus_close();
    if (g_answers == 0) {
        fprintf(stderr, "buscli: no answer from %u on mid %u within %ld ms\n", g_service, opt->reply, timeout_ms);
        return BUSCLI_FAILED;
    }
    return BUSCLI_OK;
}
