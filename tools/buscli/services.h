/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* Service descriptions: what a service's messages hold, so that buscli can
 * call a service by name and show what passes by field.
 *
 * A description is a JSON file per service (the format is in buscli(1)):
 * the service's name and endpoint id, named types, and its messages, each
 * with a name, a mid, its fields, and for a request the answer that belongs
 * to it. Payloads are fixed-size records of little-endian integers,
 * enumerations, fixed strings, structures and arrays of them, with every
 * field at the offset its predecessors leave (no padding of its own).
 *
 * Descriptions come from outside the tool: every name, count and size is
 * bounded, and a file that breaks a rule is refused whole with its reason. */
#ifndef BUSCLI_SERVICES_H
#define BUSCLI_SERVICES_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#define SVC_NAME_MAX 48       /* names of services, messages, fields, types, values */
#define SVC_TEXT_MAX 128      /* "about" texts and units */
#define SVC_FILE_MAX 65536    /* bytes of one description */
#define SVC_MESSAGES_MAX 256  /* messages of one service */
#define SVC_FIELDS_MAX 64     /* fields of one structure */
#define SVC_VALUES_MAX 64     /* names of one enumeration */
#define SVC_TYPES_MAX 64      /* named types of one service */
#define SVC_DEPTH_MAX 4       /* structures within structures */
#define SVC_DECIMALS_MAX 6    /* "decimals": the raw value counts 10^-d units */
#define SVC_SERVICES_MAX 64   /* descriptions buscli loads */
#define SVC_PAYLOAD_MAX 8192u /* a bus message's payload */

typedef enum svc_kind {
    SVC_U8,
    SVC_U16,
    SVC_U32,
    SVC_U64,
    SVC_I8,
    SVC_I16,
    SVC_I32,
    SVC_I64,
    SVC_STRING, /* fixed bytes, the text up to the first zero */
    SVC_STRUCT,
    SVC_PAD, /* bytes left zero, never shown */
} svc_kind;

typedef struct svc_value {
    char name[SVC_NAME_MAX];
    int64_t value;
} svc_value;

typedef struct svc_field svc_field;

/* A structure: the fields of a message, of a named type or of a field. */
typedef struct svc_struct {
    svc_field *fields;
    size_t count;
    uint32_t size; /* bytes, the sum of the fields' */
} svc_struct;

struct svc_field {
    char name[SVC_NAME_MAX];
    svc_kind kind;
    uint32_t offset;    /* within the enclosing structure */
    uint32_t elem_size; /* bytes of one element */
    uint32_t count;     /* elements: 1, or the array's length */
    int is_array;       /* "count" was given */
    char unit[SVC_TEXT_MAX];
    unsigned decimals; /* integers: the raw value is value * 10^decimals */
    int is_error;      /* signed integers: 0 or a negative error number */
    svc_value *values; /* integers: an enumeration's names */
    size_t value_count;
    svc_struct members; /* SVC_STRUCT */
    int borrowed;       /* values and members belong to a named type */
};

typedef struct svc_service svc_service;

typedef struct svc_message {
    char name[SVC_NAME_MAX];
    char about[SVC_TEXT_MAX];
    uint32_t mid;
    svc_struct body;
    int body_borrowed;                /* body belongs to a named type */
    const struct svc_message *answer; /* a request's answer, else null */
    const svc_field *match;           /* a top-level field the answer echoes, else null */
    const svc_service *service;
} svc_message;

struct svc_service {
    char name[SVC_NAME_MAX];
    char about[SVC_TEXT_MAX];
    uint32_t id; /* its endpoint id; 0: any */
    char path[256];
    svc_message *messages;
    size_t message_count;
    /* Named types, kept for the messages whose fields point into them. */
    svc_field *types;
    size_t type_count;
};

/* services_parse.c (needs json-c): one description from its text. 0 with
 * *out filled, or -1 with the reason in error (for a file: "where: what"). */
int svc_parse(const char *text, size_t len, svc_service *out, char *error, size_t error_size);
void svc_service_free(svc_service *service);

/* services_load.c: every description in the search path, loaded once:
 * $BUSLINE_SERVICES (directories separated by ':'), else the installed
 * directory beside buscli (../share/busline/services from its own
 * directory), else the one it was configured for. A file that does not
 * parse is reported on stderr once and left out. */
size_t services_all(const svc_service **out);
/* The message of a mid between from and to: the one of the service with
 * either id, else of the first service with no id of its own (one that
 * any endpoint may serve); null when none. */
const svc_message *services_find_mid(uint32_t mid, uint32_t from, uint32_t to);
/* The message called name of the service with that id, else of the
 * first service with no id of its own; null when none. */
const svc_message *services_find_name(uint32_t id, const char *name);
/* 1 when this buscli reads descriptions (built with json-c). */
int services_available(void);

/* services_codec.c */
/* Where the encoder says why it refuses: standard error unless set. */
extern FILE *svc_complaints;
/* Reads "FIELD=VALUE" into the request's payload (zeroed by the caller,
 * body.size bytes); FIELD is a name, name[i] or name.member; VALUE a number
 * in the field's unit (decimals as written), an enumeration's name, or
 * the text of a string. 0, or -1 with the reason on stderr. */
int svc_encode_assignment(const svc_message *m, uint8_t *payload, const char *assignment, uint8_t *given);
/* The named top-level field's integer value in a payload of the message. */
int64_t svc_read_int(const svc_field *f, const uint8_t *payload, uint32_t index);
void svc_write_int(const svc_field *f, uint8_t *payload, uint32_t index, int64_t value);
/* The payload's fields: "name=value name=value ..." (one line, no line
 * end), or one "  name: value" line each (lines), or JSON members
 * "name":value,... (json). Returns the number of error fields that hold a
 * failure. len must be the message's size. */
int svc_print_fields(FILE *out, const svc_message *m, const uint8_t *payload, int style);
enum { SVC_STYLE_LINE, SVC_STYLE_LINES, SVC_STYLE_JSON };
/* "camera_head: reply (mid 4205): seq u32, axis u32 {pan=0, tilt=1}, ..." */
void svc_print_layout(FILE *out, const svc_struct *body);
/* Name of a kind ("u32", "string", ...); an integer kind and its size by
 * its name: 0, or -1 for no such name. */
const char *svc_kind_name(svc_kind kind);
int svc_scalar_by_name(const char *name, svc_kind *kind, uint32_t *size);

/* errno_names.c: "EINVAL" for 22; null for a number without a name here. */
const char *errno_name(int number);

/* decode.c: the hook of listen and monitor. Appends what the descriptions
 * say of a message to the line being printed: " {name field=value ...}",
 * or in JSON ',"name":"...","fields":{...}'. Nothing for a message no
 * description has, or of another size than described. */
void decode_append(FILE *out, uint32_t from, uint32_t to, uint32_t mid, const uint8_t *data, uint32_t len, int json);
/* print_message (payload.c), with what decode_append adds before the
 * line's end. */
void print_decoded_message(FILE *out, uint32_t from, uint32_t to, uint32_t mid, const uint8_t *data, uint32_t len,
                           int json);

#endif
