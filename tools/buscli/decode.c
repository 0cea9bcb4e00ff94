/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* What listen and monitor add to a message line when a description
 * knows the message. */
#include <stdlib.h>

#include "buscli.h"
#include "services.h"

void decode_append(FILE *out, uint32_t from, uint32_t to, uint32_t mid, const uint8_t *data, uint32_t len, int json)
{
    const svc_message *m = services_find_mid(mid, from, to);

    /* A payload of another size is not what the description says: shown
     * as it is, never read by a layout it does not have. */
    if (m == NULL || m->body.size != len || len == 0)
        return;
    if (json) {
        fprintf(out, ",\"name\":\"%s\",\"fields\":{", m->name);
        (void)svc_print_fields(out, m, data, SVC_STYLE_JSON);
        fputc('}', out);
        return;
    }
    fprintf(out, " {%s ", m->name);
    (void)svc_print_fields(out, m, data, SVC_STYLE_LINE);
    fputc('}', out);
}

void print_decoded_message(FILE *out, uint32_t from, uint32_t to, uint32_t mid, const uint8_t *data, uint32_t len,
                           int json)
{
    char *line = NULL;
    size_t size = 0;
    FILE *mem = services_find_mid(mid, from, to) != NULL ? open_memstream(&line, &size) : NULL;
    size_t keep;

    if (mem == NULL) {
        print_message(out, from, mid, data, len, json);
        return;
    }
    print_message(mem, from, mid, data, len, json);
    if (fclose(mem) != 0 || size == 0 || line[size - 1] != '\n' || (json && (size < 2 || line[size - 2] != '}'))) {
        free(line);
        print_message(out, from, mid, data, len, json);
        return;
    }
    /* The line as listen prints it, the fields before its end. */
    keep = size - (json ? 2 : 1);
    (void)fwrite(line, 1, keep, out);
    decode_append(out, from, to, mid, data, len, json);
    fputs(json ? "}\n" : "\n", out);
    free(line);
}
