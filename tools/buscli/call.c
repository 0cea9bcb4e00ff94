/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* call ID MID DATA --reply MID: a request and its answer. The request
 * leaves from an endpoint id of the process's own, so that any number of
 * calls may run at once; the first message on the reply mid from ID is
 * the answer.
 *
 * call ID NAME [FIELD=VALUE...]: the same by a service's description: the
 * request built from its fields, the answer the description names, taken
 * only from ID and, where the description says which field the answer
 * echoes, only with the request's value there (a service may send the
 * same mid to everyone, as the camera head publishes its status). */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "buscli.h"
#include "services.h"

#define CALL_DEFAULT_TIMEOUT_MS 1000L

static uint32_t g_service;
static int g_json;
static volatile long g_answers;

/* The named form: what the answer must be, and the answer once taken. */
static const svc_message *g_request;
static const uint8_t *g_request_payload;
static uint8_t *g_answer;
static uint32_t g_answer_len;

static int on_answer(dms_handler *handler, void *data, uint32_t len, uint32_t from)
{
    if (from != g_service || g_answers > 0)
        return 0;
    print_message(buscli_data, from, bus_current_mid(handler), data, len, g_json);
    g_answers++;
    return 0;
}

static int echoes_request(const uint8_t *data, uint32_t len)
{
    const svc_field *mine = g_request->match;
    const svc_field *theirs;
    size_t i;

    if (mine == NULL)
        return 1;
    for (i = 0; strcmp(g_request->answer->body.fields[i].name, mine->name) != 0; i++)
        ;
    theirs = &g_request->answer->body.fields[i];
    return theirs->offset + theirs->elem_size <= len &&
           svc_read_int(theirs, data, 0) == svc_read_int(mine, g_request_payload, 0);
}

static int on_described_answer(dms_handler *handler, void *data, uint32_t len, uint32_t from)
{
    if (from != g_service || g_answers > 0 || bus_current_mid(handler) != g_request->answer->mid ||
        !echoes_request(data, len))
        return 0;
    g_answer = malloc(len ? len : 1);
    if (g_answer != NULL)
        memcpy(g_answer, data, len);
    g_answer_len = len;
    g_answers++;
    return 0;
}

/* Sends the request and waits for its answer: 0 answered, else the status. */
static int exchange(const buscli_options *opt, uint32_t mid, const uint8_t *data, uint32_t len, uint32_t reply,
                    dms_event_cb cb)
{
    const uint64_t timeout_ms = opt->timeout_ms > 0 ? opt->timeout_ms : CALL_DEFAULT_TIMEOUT_MS;

    if (bus_open(opt->id) != 0)
        return BUSCLI_FAILED;
    if (msg_attach_handler(reply, cb) != 0) {
        fprintf(stderr, "buscli: cannot listen to the answer's mid %u\n", reply);
        bus_close();
        return BUSCLI_FAILED;
    }
    if (msg_sendto(mid, data, len, g_service) != 0) {
        fprintf(stderr, "buscli: endpoint %u did not take the request (is it on the bus, and reading?)\n", g_service);
        bus_close();
        return BUSCLI_FAILED;
    }
    bus_pump_until(&g_answers, 1, timeout_ms, NULL);
    bus_close();
    if (g_answers == 0) {
        fprintf(stderr, "buscli: no answer from %u on mid %u within %llu ms\n", g_service, reply,
                (unsigned long long)timeout_ms);
        return BUSCLI_FAILED;
    }
    return BUSCLI_OK;
}

static int call_raw(const buscli_options *opt, int argc, char **argv)
{
    uint32_t mid;
    uint8_t *data;
    uint32_t len;
    int status;

    if (argc != 3) {
        fprintf(stderr, "buscli: call needs ID MID DATA, or ID NAME [FIELD=VALUE...]\n");
        return BUSCLI_USAGE;
    }
    if (opt->reply == 0) {
        fprintf(stderr, "buscli: call needs --reply MID, the mid the answer comes on\n");
        return BUSCLI_USAGE;
    }
    if (parse_mid(argv[1], &mid) != 0 || mid > DMS_MID_ROUTED_MAX)
        return BUSCLI_USAGE;
    status = parse_data(argv[2], &data, &len);
    if (status != 0)
        return status;
    g_json = opt->json;
    status = exchange(opt, mid, data, len, opt->reply, on_answer);
    free(data);
    return status;
}

static void list_names(uint32_t id)
{
    const svc_service *all;
    const size_t n = services_all(&all);
    size_t i, j;

    for (i = 0; i < n; i++) {
        if (all[i].id != id && all[i].id != 0)
            continue;
        fprintf(stderr, "buscli: %s (%s) has:", all[i].name, all[i].path);
        for (j = 0; j < all[i].message_count; j++) {
            if (all[i].messages[j].answer != NULL)
                fprintf(stderr, " %s", all[i].messages[j].name);
        }
        fputc('\n', stderr);
    }
}

/* The described request: every FIELD=VALUE, the rest zero; the field the
 * answer echoes, when not given, a value of this process's own. */
static int build_request(const svc_message *m, int argc, char **argv, uint8_t *payload)
{
    uint8_t *given = calloc(1, m->body.size ? m->body.size : 1);
    int i;

    if (given == NULL) {
        fprintf(stderr, "buscli: out of memory\n");
        return -1;
    }
    for (i = 0; i < argc; i++) {
        if (svc_encode_assignment(m, payload, argv[i], given) != 0) {
            free(given);
            return -1;
        }
    }
    if (m->match != NULL && !given[m->match->offset]) {
        const uint64_t mask = m->match->elem_size >= 8 ? UINT64_MAX >> 1
                                                       : (UINT64_C(1) << (8 * m->match->elem_size - 1)) - 1;
        const uint64_t seq = (uint64_t)getpid() & mask;
        svc_write_int(m->match, payload, 0, (int64_t)(seq != 0 ? seq : 1));
    }
    free(given);
    return 0;
}

static int print_answer(const svc_message *answer)
{
    int failures;

    if (g_answer == NULL) {
        fprintf(stderr, "buscli: out of memory\n");
        return BUSCLI_FAILED;
    }
    if (g_answer_len != answer->body.size) {
        fprintf(stderr, "buscli: %u answered %s with %u bytes, not the %u its description has\n", g_service,
                answer->name, g_answer_len, answer->body.size);
        print_message(buscli_data, g_service, answer->mid, g_answer, g_answer_len, g_json);
        return BUSCLI_FAILED;
    }
    if (g_json) {
        fputc('{', buscli_data);
        failures = svc_print_fields(buscli_data, answer, g_answer, SVC_STYLE_JSON);
        fputs("}\n", buscli_data);
    } else {
        fprintf(buscli_data, "%s from %u\n", answer->name, g_service);
        failures = svc_print_fields(buscli_data, answer, g_answer, SVC_STYLE_LINES);
    }
    if (failures > 0) {
        fprintf(stderr, "buscli: endpoint %u refused %s\n", g_service, g_request->name);
        return BUSCLI_FAILED;
    }
    return BUSCLI_OK;
}

static int call_named(const buscli_options *opt, int argc, char **argv)
{
    const svc_message *m;
    uint8_t *payload;
    int status;

    if (opt->reply != 0) {
        fprintf(stderr, "buscli: call ID NAME takes its answer's mid from the description, not --reply\n");
        return BUSCLI_USAGE;
    }
    if (!services_available()) {
        fprintf(stderr, "buscli: built without json-c: calls by name need descriptions; use call ID MID DATA "
                        "--reply MID\n");
        return BUSCLI_FAILED;
    }
    m = services_find_name(g_service, argv[1]);
    if (m == NULL || m->answer == NULL) {
        fprintf(stderr, "buscli: no description has a request '%s' for endpoint %u\n", argv[1], g_service);
        list_names(g_service);
        return BUSCLI_USAGE;
    }
    if (m->mid <= DMS_MID_RESERVED_MAX || m->mid > 12288u) {
        fprintf(stderr, "buscli: %s is on mid %u, which the message box does not send\n", m->name, m->mid);
        return BUSCLI_FAILED;
    }
    payload = calloc(1, m->body.size ? m->body.size : 1);
    if (payload == NULL) {
        fprintf(stderr, "buscli: out of memory\n");
        return BUSCLI_FAILED;
    }
    if (build_request(m, argc - 2, argv + 2, payload) != 0) {
        free(payload);
        return BUSCLI_USAGE;
    }
    g_request = m;
    g_request_payload = payload;
    g_json = opt->json;
    status = exchange(opt, m->mid, payload, m->body.size, m->answer->mid, on_described_answer);
    if (status == BUSCLI_OK)
        status = print_answer(m->answer);
    free(g_answer);
    free(payload);
    return status;
}

int buscli_call(const buscli_options *opt, int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "buscli: call needs ID MID DATA, or ID NAME [FIELD=VALUE...]\n");
        return BUSCLI_USAGE;
    }
    if (parse_nonzero(argv[0], "ID", &g_service) != 0)
        return BUSCLI_USAGE;
    /* A mid is a number; a name starts with a letter or _. */
    if (isdigit((unsigned char)argv[1][0]))
        return call_raw(opt, argc, argv);
    return call_named(opt, argc, argv);
}
