/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* A service description from its JSON text, through json-c. Every rule is
 * checked here, once: afterwards the codec, describe and the dissector
 * generator trust the model (names are identifiers, texts printable ASCII
 * without quotes or backslashes, offsets and sizes within a payload). */
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <json-c/json.h>

#include "services.h"

/* Nesting a description needs: service, list, message, fields, field,
 * and the structures within; anything deeper is refused by the tokener. */
#define SVC_JSON_DEPTH (8 + 2 * SVC_DEPTH_MAX)

/* Turns JSON text into a service model that owns its memory, refusing the text at the first broken
   rule. svc_parse runs the tokener and hands the tree to parse_service, which reads the types
   first, then the messages, and last links answers to requests, since each stage looks up names
   stored by the one before. The parser struct carries the error buffer and the service being
   filled through all of them. A failing step writes its reason with fail and returns -1, which the
   callers pass up until svc_parse frees the partial model. That works because arrays start zeroed
   and their counts cover entries that were only half read. */
typedef struct parser {
    char *error;
    size_t error_size;
    svc_service *service;
} parser;

/* Returns -1 in every case, so a caller can report and leave in one statement. The detail is
   formatted first and then prefixed with the place, as in "messages[2]: \"mid\" is missing". */
static int fail(parser *p, const char *where, const char *fmt, ...)
{
    char what[160];
    va_list ap;

    va_start(ap, fmt);
    (void)vsnprintf(what, sizeof what, fmt, ap); /* cut to the buffer at worst */
    va_end(ap);
    (void)snprintf(p->error, p->error_size, "%s: %s", where, what);
    return -1;
}

/* Takes the length from JSON rather than strlen, so a string with an embedded null is refused here
   instead of being cut short later. The limit leaves room for the terminating null. */
static int is_name(const char *s, size_t len)
{
    size_t i;

    if (len == 0 || len >= SVC_NAME_MAX || (s[0] >= '0' && s[0] <= '9'))
        return 0;
    for (i = 0; i < len; i++) {
        const char c = s[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return 0;
    }
    return 1;
}

static int is_plain_text(const char *s, size_t len)
{
    size_t i;

    if (len >= SVC_TEXT_MAX)
        return 0;
    for (i = 0; i < len; i++) {
        /* Bytes from 0x80 up are refused whether char is signed or not: they are either negative,
           so below 0x20, or above 0x7e. */
        if (s[i] < 0x20 || s[i] > 0x7e || s[i] == '"' || s[i] == '\\')
            return 0;
    }
    return 1;
}

/* Only the keys in allowed (null-terminated): a misspelt key is an error,
 * not a field silently left at its default. */
static int check_keys(parser *p, const char *where, json_object *obj, const char *const *allowed)
{
    json_object_object_foreach(obj, key, value)
    {
        const char *const *a;
        (void)value;
        /* Stops at the matching key or at the final NULL; ending on NULL means that the key is
           unknown. */
        for (a = allowed; *a != NULL && strcmp(*a, key) != 0; a++)
            ;
        if (*a == NULL)
            return fail(p, where, "unknown key \"%.40s\"", key);
    }
    return 0;
}

/* A JSON null comes back as NULL too, so it is treated like an absent key. The result is borrowed
   from obj and must not be released. An obj that is not an object has no members here, which lets
   callers ask before they check its type. */
static json_object *member(json_object *obj, const char *key)
{
    json_object *value = NULL;
    return json_object_object_get_ex(obj, key, &value) ? value : NULL;
}

static int get_name(parser *p, const char *where, json_object *obj, const char *key, char out[SVC_NAME_MAX])
{
    json_object *v = member(obj, key);

    if (v == NULL || !json_object_is_type(v, json_type_string))
        return fail(p, where, "\"%s\" must be a name", key);
    if (!is_name(json_object_get_string(v), (size_t)json_object_get_string_len(v)))
        return fail(p, where, "\"%s\" must be a name of letters, digits and _ (at most %d)", key, SVC_NAME_MAX - 1);
    /* is_name has bounded the length below SVC_NAME_MAX, so the extra byte for the terminating
       null fits. */
    memcpy(out, json_object_get_string(v), (size_t)json_object_get_string_len(v) + 1);
    return 0;
}

/* An optional text; absent leaves out as it is (empty). */
static int get_text(parser *p, const char *where, json_object *obj, const char *key, char out[SVC_TEXT_MAX])
{
    json_object *v = member(obj, key);

    if (v == NULL)
        return 0;
    if (!json_object_is_type(v, json_type_string) ||
        !is_plain_text(json_object_get_string(v), (size_t)json_object_get_string_len(v)))
        return fail(p, where, "\"%s\" must be printable ASCII without \" or \\ (at most %d)", key, SVC_TEXT_MAX - 1);
    memcpy(out, json_object_get_string(v), (size_t)json_object_get_string_len(v) + 1);
    return 0;
}

/* An optional integer in [lo, hi]; absent: *out unchanged. */
static int get_int(parser *p, const char *where, json_object *obj, const char *key, int64_t lo, int64_t hi,
                   int64_t *out)
{
    json_object *v = member(obj, key);
    int64_t n;

    if (v == NULL)
        return 0;
    /* Strict about the type: 4.0 and "4" are refused, not converted. */
    if (!json_object_is_type(v, json_type_int))
        return fail(p, where, "\"%s\" must be an integer", key);
    n = json_object_get_int64(v);
    if (n < lo || n > hi)
        return fail(p, where, "\"%s\" must be from %lld to %lld", key, (long long)lo, (long long)hi);
    *out = n;
    return 0;
}

/* Relies on the order of svc_kind: the signed kinds lie together from SVC_I8 to SVC_I64. The tests
   for kind > SVC_I64 elsewhere rely on the integer kinds coming before all others. */
static int is_signed(svc_kind kind)
{
    return kind >= SVC_I8 && kind <= SVC_I64;
}

/* The range of an integer kind, as far as an enumeration may name it. */
static void kind_range(svc_kind kind, uint32_t size, int64_t *lo, int64_t *hi)
{
    const int bits = (int)size * 8;

    /* An i8 has 8 bits and gets -128 to 127, a u8 gets 0 to 255. 64 bits are handled apart because
       shifting a 64-bit value by 64 is undefined, and an unsigned maximum would not fit in
       int64_t. */
    if (is_signed(kind)) {
        *hi = bits == 64 ? INT64_MAX : (int64_t)((UINT64_C(1) << (bits - 1)) - 1);
        *lo = -*hi - 1;
    } else {
        *lo = 0;
        *hi = bits == 64 ? INT64_MAX : (int64_t)((UINT64_C(1) << bits) - 1);
    }
}

static int parse_struct(parser *p, const char *where, json_object *list, int depth, svc_struct *out);

static int parse_enum(parser *p, const char *where, json_object *obj, svc_field *f)
{
    int64_t lo, hi;
    size_t n = 0;

    if (!json_object_is_type(obj, json_type_object) || json_object_object_length(obj) == 0 ||
        json_object_object_length(obj) > SVC_VALUES_MAX)
        return fail(p, where, "\"enum\" must be an object of 1 to %d names", SVC_VALUES_MAX);
    /* Must come before kind_range: the size of a string or structure is no integer width and would
       give a meaningless shift. */
    if (f->kind > SVC_I64)
        return fail(p, where, "\"enum\" needs an integer type");
    /* One slot for each key. json-c keeps a single value for a repeated key, so names cannot
       collide and only the values need comparing below. On failure the array stays in f->values,
       and free_field releases it. */
    f->values = calloc((size_t)json_object_object_length(obj), sizeof *f->values);
    if (f->values == NULL)
        return fail(p, where, "out of memory");
    kind_range(f->kind, f->elem_size, &lo, &hi);
    json_object_object_foreach(obj, key, value)
    {
        size_t i;
        if (!is_name(key, strlen(key)))
            return fail(p, where, "enum name \"%.40s\" is not a name", key);
        if (!json_object_is_type(value, json_type_int) || json_object_get_int64(value) < lo ||
            json_object_get_int64(value) > hi)
            return fail(p, where, "enum value of %s must be an integer the type holds", key);
        /* Values must differ so that a number leads back to one name at most. */
        for (i = 0; i < n; i++) {
            if (f->values[i].value == json_object_get_int64(value))
                return fail(p, where, "enum names %s and %s share a value", f->values[i].name, key);
        }
        (void)snprintf(f->values[n].name, sizeof f->values[n].name, "%s", key);
        f->values[n].value = json_object_get_int64(value);
        n++;
    }
    f->value_count = n;
    return 0;
}

/* Searches the types counted so far. As parse_types counts a type after reading it, a type can
   refer to earlier ones but not to itself or to later ones, which rules out cycles. */
static const svc_field *find_type(const parser *p, const char *name)
{
    size_t i;

    for (i = 0; i < p->service->type_count; i++) {
        if (strcmp(p->service->types[i].name, name) == 0)
            return &p->service->types[i];
    }
    return NULL;
}

/* The kind and element size of "type": a scalar, "string" (with "size"),
 * "struct" (with "fields"), or a named type defined before. */
static int parse_kind(parser *p, const char *where, json_object *obj, int depth, svc_field *f)
{
    static const char *const keys[] = {"name",  "type", "count",  "size",  "unit", "decimals",
                                       "error", "enum", "fields", "about", NULL};
    json_object *type = member(obj, "type");
    const char *t;
    const svc_field *named;
    int64_t n;

    /* Unknown keys are refused before the type is looked at, so this one list serves all kinds of
       field. */
    if (check_keys(p, where, obj, keys) != 0)
        return -1;
    if (type == NULL || !json_object_is_type(type, json_type_string))
        return fail(p, where, "\"type\" must be a type name");
    t = json_object_get_string(type);
    if (svc_scalar_by_name(t, &f->kind, &f->elem_size) == 0)
        return 0;
    if (strcmp(t, "string") == 0 || strcmp(t, "pad") == 0) {
        /* The accepted range starts at 1, so a remaining 0 means that "size" was absent. */
        n = 0;
        if (get_int(p, where, obj, "size", 1, SVC_PAYLOAD_MAX, &n) != 0)
            return -1;
        if (n == 0)
            return fail(p, where, "a %s needs \"size\", its bytes", t);
        f->kind = strcmp(t, "pad") == 0 ? SVC_PAD : SVC_STRING;
        f->elem_size = (uint32_t)n;
        return 0;
    }
    if (strcmp(t, "struct") == 0) {
        /* Bounds the recursion through parse_struct, parse_field and back to here. */
        if (depth >= SVC_DEPTH_MAX)
            return fail(p, where, "structures nest at most %d deep", SVC_DEPTH_MAX);
        f->kind = SVC_STRUCT;
        /* The members are built in place inside f, so whatever was read before a failure is
           released along with the field. */
        if (parse_struct(p, where, member(obj, "fields"), depth + 1, &f->members) != 0)
            return -1;
        f->elem_size = f->members.size;
        return 0;
    }
    named = find_type(p, t);
    if (named == NULL)
        return fail(p, where, "unknown type \"%.40s\" (u8..u64, i8..i64, string, pad, struct, or a type above)", t);
    if (member(obj, "size") || member(obj, "fields") || member(obj, "enum") || member(obj, "decimals") ||
        member(obj, "error") || member(obj, "unit"))
        return fail(p, where, "a field of the named type %s takes only \"name\", \"count\" and \"about\"", t);
    {
        /* The struct copy below replaces the whole field, its name included, so the field's own
           name is set aside and put back. */
        char name[SVC_NAME_MAX];
        memcpy(name, f->name, sizeof name);
        *f = *named;
        memcpy(f->name, name, sizeof name);
    }
    /* The copy is shallow: values and members.fields still point at the type's arrays. The mark
       makes free_field pass over them, so they are released once, with the type that owns them. It
       also tells parse_presentation to keep what the type brought along. */
    f->borrowed = 1;
    f->is_array = 0;
    f->count = 1;
    return 0;
}

/* "unit", "decimals", "error" and "enum" of a field of its own type. */
static int parse_presentation(parser *p, const char *where, json_object *obj, svc_field *f)
{
    json_object *error = member(obj, "error");
    json_object *values = member(obj, "enum");
    int64_t decimals = 0;

    if (f->borrowed)
        return 0;
    if (get_text(p, where, obj, "unit", f->unit) != 0 ||
        get_int(p, where, obj, "decimals", 0, SVC_DECIMALS_MAX, &decimals) != 0)
        return -1;
    /* Strings, pads and structures all rank above SVC_I64. */
    if ((f->unit[0] != '\0' || decimals != 0) && f->kind > SVC_I64)
        return fail(p, where, "\"unit\" and \"decimals\" need an integer type");
    /* 64-bit fields are plain numbers: the dissector's numbers are doubles. */
    if ((decimals != 0 || member(obj, "enum") != NULL || member(obj, "error") != NULL) && f->elem_size == 8)
        return fail(p, where, "\"decimals\", \"enum\" and \"error\" take integers of at most 32 bits");
    f->decimals = (unsigned)decimals;
    if (error != NULL) {
        if (!json_object_is_type(error, json_type_boolean))
            return fail(p, where, "\"error\" must be true or false");
        f->is_error = json_object_get_boolean(error);
        /* "error": false is harmless on an unsigned field; only true demands a signed kind. */
        if (f->is_error && !is_signed(f->kind))
            return fail(p, where, "an \"error\" field must be a signed integer (0, or a negative error number)");
    }
    /* The 64-bit case was refused above, so parse_enum sees integers of at most 32 bits. */
    if (values != NULL && parse_enum(p, where, values, f) != 0)
        return -1;
    /* Has to follow parse_enum, which sets value_count. */
    if (f->decimals != 0 && (f->value_count != 0 || f->is_error))
        return fail(p, where, "\"decimals\" does not go with \"enum\" or \"error\"");
    return 0;
}

/* One field (or named type, with name_key "name"). */
static int parse_field(parser *p, const char *where, json_object *obj, int depth, svc_field *f)
{
    int64_t count = 0;

    if (!json_object_is_type(obj, json_type_object))
        return fail(p, where, "a field must be an object");
    /* The order matters: parse_kind saves and restores the name when it copies a named type, and
       parse_presentation checks against the kind and element size that parse_kind has set. */
    if (get_name(p, where, obj, "name", f->name) != 0 || parse_kind(p, where, obj, depth, f) != 0 ||
        parse_presentation(p, where, obj, f) != 0)
        return -1;
    if (get_int(p, where, obj, "count", 1, SVC_PAYLOAD_MAX, &count) != 0)
        return -1;
    /* Set after parse_kind, because copying a named type overwrites count and is_array. */
    f->count = 1;
    /* The presence of the key makes an array, not its value: "count": 1 is an array of one
       element, which link_answers refuses as a match field, while the same field without "count"
       is accepted. */
    if (member(obj, "count") != NULL) {
        f->is_array = 1;
        f->count = (uint32_t)count;
    }
    /* Widened to 64 bits so that the product cannot wrap before it is compared. */
    if ((uint64_t)f->elem_size * f->count > SVC_PAYLOAD_MAX)
        return fail(p, where, "%s is larger than a payload (%u bytes)", f->name, SVC_PAYLOAD_MAX);
    return 0;
}

/* Lays the fields out back to back in list order and adds up their size. The element type of a
   list may come from the recursion, so where grows with each level, as in
   "messages[0].fields[2].fields[1]". */
static int parse_struct(parser *p, const char *where, json_object *list, int depth, svc_struct *out)
{
    char here[160];
    uint64_t offset = 0;
    size_t n, i, j;

    if (list == NULL || !json_object_is_type(list, json_type_array) || json_object_array_length(list) == 0 ||
        json_object_array_length(list) > SVC_FIELDS_MAX)
        return fail(p, where, "\"fields\" must be a list of 1 to %d fields", SVC_FIELDS_MAX);
    n = json_object_array_length(list);
    out->fields = calloc(n, sizeof *out->fields);
    if (out->fields == NULL)
        return fail(p, where, "out of memory");
    for (i = 0; i < n; i++) {
        svc_field *f = &out->fields[i];
        (void)snprintf(here, sizeof here, "%s.fields[%zu]", where, i);
        /* Raised before the field is read, so a half-read one is covered as well; its untouched
           parts are zero, which the freeing code accepts. */
        out->count = i + 1; /* what is freed on failure */
        if (parse_field(p, here, json_object_array_get_idx(list, i), depth, f) != 0)
            return -1;
        for (j = 0; j < i; j++) {
            if (strcmp(out->fields[j].name, f->name) == 0)
                return fail(p, here, "a second field %s", f->name);
        }
        /* No alignment is added; a gap has to be written as a "pad" field. For u8, u32 and u16
           with count 3 the offsets are 0, 1 and 5, and the size is 11. */
        f->offset = (uint32_t)offset;
        offset += (uint64_t)f->elem_size * f->count;
        /* Checked after each field, so the running offset stays small enough for the casts to
           uint32_t. */
        if (offset > SVC_PAYLOAD_MAX)
            return fail(p, here, "the fields are larger than a payload (%u bytes)", SVC_PAYLOAD_MAX);
    }
    out->size = (uint32_t)offset;
    return 0;
}

static int parse_types(parser *p, json_object *list)
{
    char where[64];
    size_t n, i;

    if (list == NULL)
        return 0;
    if (!json_object_is_type(list, json_type_array) || json_object_array_length(list) > SVC_TYPES_MAX)
        return fail(p, "types", "must be a list of at most %d types", SVC_TYPES_MAX);
    n = json_object_array_length(list);
    /* calloc may return NULL for zero elements, which would look like a lack of memory; an empty
       list therefore gets one unused slot. */
    p->service->types = calloc(n ? n : 1, sizeof *p->service->types);
    if (p->service->types == NULL)
        return fail(p, "types", "out of memory");
    for (i = 0; i < n; i++) {
        svc_field *t = &p->service->types[i];
        json_object *obj = json_object_array_get_idx(list, i);
        (void)snprintf(where, sizeof where, "types[%zu]", i);
        if (json_object_is_type(obj, json_type_object) && member(obj, "count") != NULL)
            return fail(p, where, "a type has no \"count\" (its fields do)");
        /* The type is counted only after it has been read, unlike fields and messages: counted
           earlier, it could find its own unfinished entry by name. A failed type is counted too,
           so that its allocations are released. */
        if (parse_field(p, where, obj, 0, t) != 0) {
            p->service->type_count = i + 1;
            return -1;
        }
        p->service->type_count = i + 1;
        /* find_type returns the first type of that name, so any other result than t means an
           earlier type has it. */
        if (find_type(p, t->name) != t)
            return fail(p, where, "a second type %s", t->name);
    }
    return 0;
}

static const svc_message *find_message(const svc_service *s, const char *name)
{
    size_t i;

    for (i = 0; i < s->message_count; i++) {
        if (strcmp(s->messages[i].name, name) == 0)
            return &s->messages[i];
    }
    return NULL;
}

/* Looks at the outermost fields only; a field inside a nested structure is not found. */
static const svc_field *top_field(const svc_message *m, const char *name)
{
    size_t i;

    for (i = 0; i < m->body.count; i++) {
        if (strcmp(m->body.fields[i].name, name) == 0)
            return &m->body.fields[i];
    }
    return NULL;
}

static int parse_message(parser *p, const char *where, json_object *obj, svc_message *m)
{
    static const char *const keys[] = {"name", "mid", "about", "fields", "type", "answer", "match", NULL};
    json_object *type = member(obj, "type");
    int64_t mid = 0;

    if (!json_object_is_type(obj, json_type_object))
        return fail(p, where, "a message must be an object");
    if (check_keys(p, where, obj, keys) != 0 || get_name(p, where, obj, "name", m->name) != 0 ||
        get_text(p, where, obj, "about", m->about) != 0 || get_int(p, where, obj, "mid", 1, 65535, &mid) != 0)
        return -1;
    /* The accepted range starts at 1, so 0 can only mean that the key was absent. */
    if (mid == 0)
        return fail(p, where, "\"mid\" is missing");
    m->mid = (uint32_t)mid;
    /* Points back into the caller's struct, so the service must stay at its address once parsed; a
       copy's messages would still refer to the original. */
    m->service = p->service;
    if (type != NULL) {
        const svc_field *named;
        if (member(obj, "fields") != NULL)
            return fail(p, where, "a message has \"fields\" or \"type\", not both");
        named = json_object_is_type(type, json_type_string) ? find_type(p, json_object_get_string(type)) : NULL;
        if (named == NULL || named->kind != SVC_STRUCT)
            return fail(p, where, "\"type\" must name a struct type defined in \"types\"");
        /* Copies the field list's pointer, not the fields, so the body is valid as long as the
           service's types are. */
        m->body = named->members; /* the type's own: freed with the types */
        m->body_borrowed = 1;
        return 0;
    }
    /* No fields at all: a message without a payload. */
    if (member(obj, "fields") == NULL)
        return 0;
    return parse_struct(p, where, member(obj, "fields"), 0, &m->body);
}

/* "answer" and "match" once every message is known. */
static int link_answers(parser *p, json_object *list)
{
    svc_service *s = p->service;
    char where[64];
    size_t i;

    /* Messages were stored in list order, so index i means the same message in the JSON and in the
       model. Running after all of them are read lets an answer be defined below its request. */
    for (i = 0; i < s->message_count; i++) {
        json_object *obj = json_object_array_get_idx(list, i);
        json_object *answer = member(obj, "answer");
        json_object *match = member(obj, "match");
        svc_message *m = &s->messages[i];
        const svc_field *mine, *theirs;

        (void)snprintf(where, sizeof where, "messages[%zu]", i);
        if (answer == NULL) {
            if (match != NULL)
                return fail(p, where, "\"match\" needs an \"answer\"");
            continue;
        }
        if (!json_object_is_type(answer, json_type_string) ||
            (m->answer = find_message(s, json_object_get_string(answer))) == NULL)
            return fail(p, where, "\"answer\" must name a message of this service");
        if (match == NULL)
            continue;
        if (!json_object_is_type(match, json_type_string))
            return fail(p, where, "\"match\" must name a field");
        mine = top_field(m, json_object_get_string(match));
        theirs = top_field(m->answer, json_object_get_string(match));
        /* Both fields must be single integers of the same kind. Their offsets are not compared, so
           the field may sit elsewhere in the answer. */
        if (mine == NULL || theirs == NULL || mine->kind > SVC_I64 || mine->is_array || theirs->kind != mine->kind ||
            theirs->is_array)
            return fail(p, where, "\"match\" must name an integer field of the request and of its answer");
        /* Points into the request's own field array, or into the type's when the body is borrowed. */
        m->match = mine;
    }
    return 0;
}

static int parse_messages(parser *p, json_object *list)
{
    svc_service *s = p->service;
    char where[64];
    size_t n, i, j;

    if (list == NULL || !json_object_is_type(list, json_type_array) || json_object_array_length(list) == 0 ||
        json_object_array_length(list) > SVC_MESSAGES_MAX)
        return fail(p, "messages", "must be a list of 1 to %d messages", SVC_MESSAGES_MAX);
    n = json_object_array_length(list);
    s->messages = calloc(n, sizeof *s->messages);
    if (s->messages == NULL)
        return fail(p, "messages", "out of memory");
    for (i = 0; i < n; i++) {
        svc_message *m = &s->messages[i];
        (void)snprintf(where, sizeof where, "messages[%zu]", i);
        /* Counted before it is read, so svc_service_free also reaches a message that failed
           halfway. */
        s->message_count = i + 1;
        if (parse_message(p, where, json_object_array_get_idx(list, i), m) != 0)
            return -1;
        for (j = 0; j < i; j++) {
            if (strcmp(s->messages[j].name, m->name) == 0)
                return fail(p, where, "a second message %s", m->name);
            /* Mids are unique within a service, so a lookup by mid meets at most one candidate in
               each. */
            if (s->messages[j].mid == m->mid)
                return fail(p, where, "%s and %s share mid %u", s->messages[j].name, m->name, m->mid);
        }
    }
    return link_answers(p, list);
}

static int parse_service(parser *p, json_object *root)
{
    static const char *const keys[] = {"service", "id", "about", "types", "messages", NULL};
    /* An absent id and a written 0 are the same: the lookups by mid and by name then use the
       service as a fallback. */
    int64_t id = 0;

    if (!json_object_is_type(root, json_type_object))
        return fail(p, "description", "must be a JSON object");
    if (check_keys(p, "description", root, keys) != 0 ||
        get_name(p, "description", root, "service", p->service->name) != 0 ||
        get_text(p, "description", root, "about", p->service->about) != 0 ||
        get_int(p, "description", root, "id", 0, UINT32_MAX, &id) != 0)
        return -1;
    p->service->id = (uint32_t)id;
    /* Types go first because message bodies and fields look them up by name. */
    if (parse_types(p, member(root, "types")) != 0)
        return -1;
    return parse_messages(p, member(root, "messages"));
}

/* On success out owns its arrays and must be released with svc_service_free; on failure it is left
   empty with the reason in error. The old contents of out are overwritten without being freed, so
   it must not hold a live service. Nothing in the result points into text. */
int svc_parse(const char *text, size_t len, svc_service *out, char *error, size_t error_size)
{
    parser p;
    json_tokener *tok;
    json_object *root;
    int rc;

    memset(out, 0, sizeof *out);
    p.error = error;
    p.error_size = error_size;
    p.service = out;
    /* Comes before the tokener because the length is cast to int below. */
    if (len > SVC_FILE_MAX)
        return fail(&p, "description", "larger than %d bytes", SVC_FILE_MAX);
    tok = json_tokener_new_ex(SVC_JSON_DEPTH);
    if (tok == NULL)
        return fail(&p, "description", "out of memory");
    root = json_tokener_parse_ex(tok, text, (int)len);
    /* Three ways to fail: no value at all, an error or input that ends too early, and text left
       over after the first value. */
    if (root == NULL || json_tokener_get_error(tok) != json_tokener_success || json_tokener_get_parse_end(tok) < len) {
        /* The error and position live in the tokener, so they are read before it is freed. */
        const enum json_tokener_error e = json_tokener_get_error(tok);
        const size_t at = json_tokener_get_parse_end(tok);
        json_object_put(root);
        json_tokener_free(tok);
        return fail(&p, "description", "not JSON at byte %zu: %s", at,
                    e == json_tokener_success ? "text after the object" : json_tokener_error_desc(e));
    }
    json_tokener_free(tok);
    rc = parse_service(&p, root);
    /* The model holds copies of all names and texts, so the tree can go whether parsing succeeded
       or not. */
    json_object_put(root);
    /* The one place that cleans up after a failed stage; the functions below it just return. */
    if (rc != 0)
        svc_service_free(out);
    return rc;
}

/* Declared ahead because fields and structures free each other in turn. */
static void free_struct(svc_struct *s);

static void free_field(svc_field *f)
{
    /* A field of named type T shares T's arrays; freeing them here as well would release them
       twice. */
    if (f->borrowed)
        return;
    /* Kinds without an enumeration or members hold NULL and a zero count, so both calls do nothing
       for them. */
    free(f->values);
    free_struct(&f->members);
}

static void free_struct(svc_struct *s)
{
    size_t i;

    for (i = 0; i < s->count; i++)
        free_field(&s->fields[i]);
    free(s->fields);
    s->fields = NULL;
    s->count = 0;
}

void svc_service_free(svc_service *service)
{
    size_t i;

    for (i = 0; i < service->message_count; i++) {
        /* A borrowed body belongs to an entry in types, which the next loop releases. */
        if (!service->messages[i].body_borrowed)
            free_struct(&service->messages[i].body);
    }
    for (i = 0; i < service->type_count; i++)
        free_field(&service->types[i]);
    free(service->messages);
    free(service->types);
    /* Leaves the struct as empty as svc_parse first makes it, so a second call finds nothing to
       free and the slot can be used again. */
    memset(service, 0, sizeof *service);
}
