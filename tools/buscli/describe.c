/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* describe [ID]: what endpoint ID listens to on the live bus, each mid
 * with its name and fields from the descriptions; without ID, every
 * description buscli has read (the bus is not joined). */
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include "buscli.h"
#include "services.h"

/* Prints message descriptions, either all that were read or those that fit the mids one live
   endpoint listens to. buscli_describe picks the way: without an ID it walks the descriptions and
   never opens the bus, with one it joins, waits for answers and looks the endpoint up among the
   peers. Both ways end in print_mid, which writes a mid as text or as JSON. For JSON, json_layout
   and json_field call each other to follow nested structures. Results go to buscli_data and
   remarks to standard error, so JSON output stays one object per line. */
static void json_layout(FILE *out, const svc_struct *body);

static void json_field(FILE *out, const svc_field *f)
{
    size_t i;

    fprintf(out, "{\"name\":\"%s\",\"type\":\"%s\"", f->name, svc_kind_name(f->kind));
    /* A string or padding needs its length stated; a number's width goes with its kind, and a
       structure lists its members. */
    if (f->kind == SVC_STRING || f->kind == SVC_PAD)
        fprintf(out, ",\"size\":%u", f->elem_size);
    /* Tests is_array and not the count, so an array of one element still shows "count":1 and a
       plain field shows none. */
    if (f->is_array)
        fprintf(out, ",\"count\":%u", f->count);
    if (f->unit[0] != '\0')
        fprintf(out, ",\"unit\":\"%s\"", f->unit);
    /* Tells where the decimal point goes in the raw integer: 1234 with 2 decimals reads 12.34. */
    if (f->decimals > 0)
        fprintf(out, ",\"decimals\":%u", f->decimals);
    if (f->is_error)
        fputs(",\"error\":true", out);
    if (f->value_count > 0) {
        fputs(",\"enum\":{", out);
        for (i = 0; i < f->value_count; i++)
            fprintf(out, "%s\"%s\":%" PRId64, i ? "," : "", f->values[i].name, f->values[i].value);
        fputc('}', out);
    }
    /* The recursion ends at structures whose members are all plain fields. */
    if (f->kind == SVC_STRUCT) {
        fputs(",\"fields\":", out);
        json_layout(out, &f->members);
    }
    fputc('}', out);
}

/* Keeps the order of the description, padding included; a body without fields gives []. */
static void json_layout(FILE *out, const svc_struct *body)
{
    size_t i;

    fputc('[', out);
    for (i = 0; i < body->count; i++) {
        if (i > 0)
            fputc(',', out);
        json_field(out, &body->fields[i]);
    }
    fputc(']', out);
}

/* One mid: "  4200 move_abs: about", its fields, its answer's. */
static void print_mid(FILE *out, uint32_t mid, const svc_message *m, int json)
{
    if (json) {
        fprintf(out, "{\"mid\":%u", mid);
        /* A mid without a description is still printed, as {"mid":4200} alone. */
        if (m != NULL) {
            fprintf(out, ",\"name\":\"%s\",\"about\":\"%s\",\"size\":%u,\"fields\":", m->name, m->about, m->body.size);
            json_layout(out, &m->body);
            /* Only the direct answer is followed, never an answer's own answer, so the output
               stays finite even if two messages name each other. */
            if (m->answer != NULL) {
                fprintf(out, ",\"answer\":{\"mid\":%u,\"name\":\"%s\",\"size\":%u,\"fields\":", m->answer->mid,
                        m->answer->name, m->answer->body.size);
                json_layout(out, &m->answer->body);
                fputc('}', out);
            }
            if (m->match != NULL)
                fprintf(out, ",\"match\":\"%s\"", m->match->name);
        }
        fputc('}', out);
        return;
    }
    if (m == NULL) {
        fprintf(out, "  %u (no description)\n", mid);
        return;
    }
    fprintf(out, "  %u %s%s%s\n      ", mid, m->name, m->about[0] ? ": " : "", m->about);
    svc_print_layout(out, &m->body);
    fputc('\n', out);
    if (m->answer != NULL) {
        fprintf(out, "      answer %u %s: ", m->answer->mid, m->answer->name);
        svc_print_layout(out, &m->answer->body);
        fputc('\n', out);
    }
}

/* Returns the first service with this id, or null. Callers pass the id of a live peer that
   buscli_describe has matched against a non-zero ID, so a service with id 0 is not found here. */
static const svc_service *service_of(uint32_t id)
{
    const svc_service *all;
    const size_t n = services_all(&all);
    size_t i;

    for (i = 0; i < n; i++) {
        if (all[i].id == id)
            return &all[i];
    }
    return NULL;
}

/* Every description, each message with its mid, as the bus is not asked. */
static int describe_all(int json)
{
    const svc_service *all;
    const size_t n = services_all(&all);
    size_t i, j;

    for (i = 0; i < n; i++) {
        const svc_service *s = &all[i];
        if (json) {
            fprintf(buscli_data, "{\"service\":\"%s\",\"id\":%u,\"about\":\"%s\",\"path\":", s->name, s->id, s->about);
            json_string(buscli_data, s->path, strlen(s->path));
            fputs(",\"messages\":[", buscli_data);
        } else {
            fprintf(buscli_data, "%s %u %s\n", s->name, s->id, s->path);
        }
        for (j = 0; j < s->message_count; j++) {
            if (json && j > 0)
                fputc(',', buscli_data);
            print_mid(buscli_data, s->messages[j].mid, &s->messages[j], json);
        }
        if (json)
            fputs("]}\n", buscli_data);
    }
    /* Goes to standard error to keep the count out of the JSON. With no descriptions it says 0 and
       the status is still BUSCLI_OK. */
    fprintf(stderr, "buscli: %u description%s\n", (unsigned)n, n == 1 ? "" : "s");
    return BUSCLI_OK;
}

static int describe_peer(const bus_peer *peer, int json)
{
    const svc_service *s = service_of(peer->id);
    uint32_t i;
    /* The index cannot decide about the comma, as reserved mids are skipped: with mids 1, 4200 and
       4201 the first one printed is at index 1 and must have none before it. */
    int first = 1;

    if (json) {
        fprintf(buscli_data, "{\"id\":%u", peer->id);
        if (s != NULL) {
            fprintf(buscli_data, ",\"service\":\"%s\",\"about\":\"%s\",\"path\":", s->name, s->about);
            json_string(buscli_data, s->path, strlen(s->path));
        }
        fputs(",\"mids\":[", buscli_data);
    } else if (s != NULL) {
        fprintf(buscli_data, "%u %s%s%s (%s)\n", peer->id, s->name, s->about[0] ? ": " : "", s->about, s->path);
    } else {
        fprintf(buscli_data, "%u (no description names this endpoint)\n", peer->id);
    }
    for (i = 0; i < peer->mid_num; i++) {
        const uint32_t mid = peer->mids[i];
        /* The reserved mids carry the bus's own discovery. */
        if (mid <= DMS_MID_RESERVED_MAX)
            continue;
        if (json && !first)
            fputc(',', buscli_data);
        first = 0;
        /* There is no message with a sender and an addressee here, so the endpoint's id stands for
           both. The lookup does not depend on s: a mid may have a description even when no service
           has this endpoint's id. */
        print_mid(buscli_data, mid, services_find_mid(mid, peer->id, peer->id), json);
    }
    if (json)
        fputs("]}\n", buscli_data);
    return BUSCLI_OK;
}

int buscli_describe(const buscli_options *opt, int argc, char **argv)
{
    uint32_t id;
    bus_peer *peers;
    size_t n, i;
    /* Stays failed unless the endpoint is found, so the not-found path needs no assignment. */
    int status = BUSCLI_FAILED;

    if (argc > 1) {
        fprintf(stderr, "buscli: describe takes at most one ID\n");
        return BUSCLI_USAGE;
    }
    /* Checked before the bus is opened. With no argument id stays unset, which is fine because
       that case returns before id is read. */
    if (argc == 1 && (parse_u32(argv[0], "ID", &id) != 0 || id == 0))
        return BUSCLI_USAGE;
    if (!services_available())
        fprintf(stderr, "buscli: built without json-c: no descriptions are read, every mid shows without one\n");
    if (argc == 0)
        return describe_all(opt->json);
    if (bus_open(opt->id) != 0)
        return BUSCLI_FAILED;
    /* Gives endpoints time to answer; the peer list taken next holds only what has arrived by
       then. */
    bus_pump_for(opt->wait_ms);
    if (bus_peers(&peers, &n) != 0) {
        fprintf(stderr, "buscli: out of memory\n");
        bus_close();
        return BUSCLI_FAILED;
    }
    /* The search is all in the loop's condition; i equal to n afterwards means the endpoint is not
       there. */
    for (i = 0; i < n && peers[i].id != id; i++)
        ;
    if (i < n)
        status = describe_peer(&peers[i], opt->json);
    else
        fprintf(stderr, "buscli: endpoint %u did not answer within %d ms (an endpoint with no routed mid never does)\n",
                id, opt->wait_ms);
    /* The list belongs to the caller, and is freed on both the found and the not-found path before
       the bus is closed. */
    bus_peers_free(peers, n);
    bus_close();
    return status;
}
