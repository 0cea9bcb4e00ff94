/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* Arbitrary service descriptions into buscli's parser; each one it takes
 * is then used as buscli uses it: its layout printed, a payload of its
 * size (bytes from the input) printed by field in every style, and every
 * top-level field given a value. Anything the parser lets through must
 * keep every field inside the payload. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tools/buscli/services.h"

static FILE *g_null;

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static void use_message(const svc_message *m, const uint8_t *data, size_t size)
{
    /* Exactly the message's size, so a read past it is caught. */
    uint8_t *payload = malloc(m->body.size ? m->body.size : 1);
    uint8_t *given = calloc(1, m->body.size ? m->body.size : 1);
    static const char *const values[] = {"1", "-1", "0x7f", "1.5", "x"};
    size_t i, v;

    if (payload == NULL || given == NULL)
        abort();
    for (i = 0; i < m->body.size; i++)
        payload[i] = size ? data[i % size] : 0;
    svc_print_layout(g_null, &m->body);
    (void)svc_print_fields(g_null, m, payload, SVC_STYLE_LINE);
    (void)svc_print_fields(g_null, m, payload, SVC_STYLE_LINES);
    (void)svc_print_fields(g_null, m, payload, SVC_STYLE_JSON);
    for (i = 0; i < m->body.count; i++) {
        char assignment[SVC_NAME_MAX + 16];
        for (v = 0; v < sizeof values / sizeof values[0]; v++) {
            (void)snprintf(assignment, sizeof assignment, "%s=%s", m->body.fields[i].name, values[v]);
            memset(given, 0, m->body.size ? m->body.size : 1);
            (void)svc_encode_assignment(m, payload, assignment, given);
        }
    }
    free(given);
    free(payload);
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    svc_service s;
    char error[256];
    char *text;
    size_t i;

    if (g_null == NULL) {
        g_null = fopen("/dev/null", "w");
        if (g_null == NULL)
            abort();
        /* The encoder's refusals would drown libFuzzer's lines. */
        svc_complaints = g_null;
    }
    /* A heap copy of exactly the input: the parser reads no further. */
    text = malloc(size ? size : 1);
    if (text == NULL)
        abort();
    memcpy(text, data, size);
    if (svc_parse(text, size, &s, error, sizeof error) == 0) {
        for (i = 0; i < s.message_count; i++) {
            if (s.messages[i].body.size > SVC_PAYLOAD_MAX)
                abort();
            use_message(&s.messages[i], data, size);
        }
        svc_service_free(&s);
    } else if (strlen(error) == 0) {
        abort(); /* a refusal always says why */
    }
    free(text);
    return 0;
}
