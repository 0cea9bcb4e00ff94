/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* Payloads by their description: a request from FIELD=VALUE words, and
 * the fields of a received payload as text or JSON. The model was checked
 * when it was read (services_parse.c): every field lies within the
 * message's size, which the callers check the payload against. */
#include <ctype.h>
#include <errno.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include "buscli.h"
#include "services.h"

/* Converts between payload bytes and named fields by walking the tree of structures in a message
   description. To encode, svc_encode_assignment has resolve_path find the element and its offset,
   then writes a checked integer or copies text into the caller's payload. To print,
   svc_print_fields starts a printer that print_struct carries through the fields, counting error
   fields that hold a failure. The table ties each integer kind to its name and size, and integers
   pass through read_le and write_le whatever the host's byte order. */
static const struct {
    const char *name;
    svc_kind kind;
    uint32_t size;
} g_scalars[] = {
    {"u8", SVC_U8, 1}, {"u16", SVC_U16, 2}, {"u32", SVC_U32, 4}, {"u64", SVC_U64, 8},
    {"i8", SVC_I8, 1}, {"i16", SVC_I16, 2}, {"i32", SVC_I32, 4}, {"i64", SVC_I64, 8},
};

const char *svc_kind_name(svc_kind kind)
{
    size_t i;

    for (i = 0; i < sizeof g_scalars / sizeof g_scalars[0]; i++) {
        if (g_scalars[i].kind == kind)
            return g_scalars[i].name;
    }
    /* The table holds integer kinds only, so string, pad and struct are named here. */
    return kind == SVC_STRING ? "string" : kind == SVC_PAD ? "pad" : "struct";
}

int svc_scalar_by_name(const char *name, svc_kind *kind, uint32_t *size)
{
    size_t i;

    for (i = 0; i < sizeof g_scalars / sizeof g_scalars[0]; i++) {
        if (strcmp(name, g_scalars[i].name) == 0) {
            *kind = g_scalars[i].kind;
            *size = g_scalars[i].size;
            return 0;
        }
    }
    return -1;
}

static int is_signed_kind(svc_kind kind)
{
    /* Depends on the signed kinds standing together in svc_kind, from SVC_I8 to SVC_I64. */
    return kind >= SVC_I8 && kind <= SVC_I64;
}

static uint64_t read_le(const uint8_t *p, uint32_t size)
{
    uint64_t v = 0;
    uint32_t i;

    /* Runs from the last byte to the first so that p[0] ends up lowest: bytes 34 12 give 0x1234.
       Reading single bytes also spares p any alignment. */
    for (i = size; i > 0; i--)
        v = (v << 8) | p[i - 1];
    return v;
}

static void write_le(uint8_t *p, uint32_t size, uint64_t v)
{
    uint32_t i;

    /* Keeps the low size bytes and drops the rest, so the range must be checked beforehand. A
       negative value comes out in two's complement: -2 in two bytes is FE FF. */
    for (i = 0; i < size; i++) {
        p[i] = (uint8_t)v;
        v >>= 8;
    }
}

/* The element's value, sign-extended for the signed kinds. */
static int64_t element_value(const svc_field *f, const uint8_t *p)
{
    const uint64_t raw = read_le(p, f->elem_size);
    const int bits = (int)f->elem_size * 8;

    /* Fills the bits above the element with ones when its sign bit is set: the i8 byte FE is 254
       raw and becomes -2. A 64-bit element needs no filling, and a shift by 64 would be undefined. */
    if (is_signed_kind(f->kind) && bits < 64 && (raw >> (bits - 1)) != 0)
        return (int64_t)(raw | ~((UINT64_C(1) << bits) - 1));
    return (int64_t)raw;
}

int64_t svc_read_int(const svc_field *f, const uint8_t *payload, uint32_t index)
{
    /* The index is not compared with count, so the caller keeps it below that and passes 0 for a
       single value. With offset 4 and 2-byte elements, index 3 reads at byte 10. */
    return element_value(f, payload + f->offset + (size_t)index * f->elem_size);
}

void svc_write_int(const svc_field *f, uint8_t *payload, uint32_t index, int64_t value)
{
    /* The value is cut to the element's size with no range check, unlike in encode_integer. */
    write_le(payload + f->offset + (size_t)index * f->elem_size, f->elem_size, (uint64_t)value);
}

/* ---- encoding -------------------------------------------------------- */

FILE *svc_complaints;

static FILE *complaints(void)
{
    /* Looked up on each call, so a change of svc_complaints takes effect with the next message. */
    return svc_complaints != NULL ? svc_complaints : stderr;
}

static const svc_field *member_named(const svc_struct *s, const char *name, size_t len)
{
    size_t i;

    for (i = 0; i < s->count; i++) {
        /* name is a slice of a longer path with no zero at its end. Comparing lengths first keeps
           "pan" from matching a field called "panel". */
        if (strlen(s->fields[i].name) == len && strncmp(s->fields[i].name, name, len) == 0)
            return &s->fields[i];
    }
    return NULL;
}

static void list_fields(const svc_struct *s)
{
    size_t i;

    fprintf(complaints(), "buscli: its fields:");
    for (i = 0; i < s->count; i++) {
        /* Padding is left out because resolve_path refuses it, and arrays show [i] because they
           cannot be set without an index. */
        if (s->fields[i].kind != SVC_PAD)
            fprintf(complaints(), " %s%s", s->fields[i].name, s->fields[i].is_array ? "[i]" : "");
    }
    fputc('\n', complaints());
}

/* Walks "name[i].member..." to a scalar or string element: *field and
 * the element's offset in the payload. */
static int resolve_path(const svc_message *m, const char *path, size_t len, const svc_field **field, uint32_t *at)
{
    const svc_struct *s = &m->body;
    const char *p = path;
    const char *end = path + len;
    uint32_t base = 0;

    /* Each turn takes one name with its optional index and steps into that structure. For
       "axes[1].pan", with axes at offset 4 in 8-byte elements and pan at offset 2 within one, base
       goes from 0 to 12 and then to 14. */
    for (;;) {
        const char *name = p;
        const svc_field *f;
        unsigned long index = 0;

        while (p < end && *p != '[' && *p != '.')
            p++;
        f = member_named(s, name, (size_t)(p - name));
        if (f == NULL) {
            fprintf(complaints(), "buscli: %s has no field '%.*s'\n", m->name, (int)(p - name), name);
            list_fields(s);
            return -1;
        }
        if (p < end && *p == '[') {
            char *close;
            if (!f->is_array) {
                fprintf(complaints(), "buscli: %s is not an array\n", f->name);
                return -1;
            }
            errno = 0;
            index = strtoul(p + 1, &close, 10);
            /* The path is followed by more text, so the bracket must close before end. An index of
               -1 wraps to a huge unsigned number and fails the comparison with count. */
            if (errno || close == p + 1 || close >= end || *close != ']' || index >= f->count) {
                fprintf(complaints(), "buscli: %s takes an index from 0 to %u\n", f->name, f->count - 1);
                return -1;
            }
            p = close + 1;
        } else if (f->is_array) {
            fprintf(complaints(), "buscli: %s is an array of %u: give %s[i]\n", f->name, f->count, f->name);
            return -1;
        }
        base += f->offset + (uint32_t)index * f->elem_size;
        if (f->kind == SVC_PAD) {
            fprintf(complaints(), "buscli: %s is padding, always zero\n", f->name);
            return -1;
        }
        if (p == end) {
            if (f->kind == SVC_STRUCT) {
                fprintf(complaints(), "buscli: %s is a structure: give %s.FIELD\n", f->name, f->name);
                return -1;
            }
            *field = f;
            *at = base;
            return 0;
        }
        /* Only a dot into a structure may follow here. This stops "pan.x" on a plain number as
           well as stray text after a bracket, such as "a[0]b". */
        if (*p != '.' || f->kind != SVC_STRUCT) {
            fprintf(complaints(), "buscli: '%.*s' names no field of %s\n", (int)len, path, m->name);
            return -1;
        }
        s = &f->members;
        p++;
    }
}

/* A number in the field's unit: "-12.5" with one decimal is -125. */
static int parse_scaled(const svc_field *f, const char *text, int64_t *out)
{
    const char *p = text;
    int negative = 0;
    uint64_t v = 0;
    unsigned fraction = 0;
    int digits = 0;

    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    /* Hexadecimal is read only for fields without decimals. The isxdigit test refuses a sign or a
       blank after 0x, which strtoull would accept. Afterwards p stands on the closing zero, so the
       decimal loops below do nothing. */
    if (f->decimals == 0 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        char *end;
        errno = 0;
        v = strtoull(p + 2, &end, 16);
        if (errno || end == p + 2 || *end || !isxdigit((unsigned char)p[2]))
            return -1;
        p = end;
        digits = 1;
    }
    for (; *p >= '0' && *p <= '9'; p++, digits++) {
        /* Leaves room for one more digit: v * 10 + 9 still fits in 64 bits. */
        if (v > (UINT64_MAX - 9) / 10)
            return -1;
        v = v * 10 + (uint64_t)(*p - '0');
    }
    if (*p == '.') {
        for (p++; *p >= '0' && *p <= '9'; p++, fraction++) {
            /* The separate code -2 lets encode_integer say that there are too many decimals, where
               -1 means no usable number. */
            if (fraction >= f->decimals)
                return -2;
            v = v * 10 + (uint64_t)(*p - '0');
        }
    }
    /* Only digits before the point are counted, so "0.5" is read but ".5" is refused. */
    if (*p != '\0' || digits == 0)
        return -1;
    /* Supplies the decimals that were not written: with two decimals "12.5" has reached 125 and
       becomes 1250. */
    for (; fraction < f->decimals; fraction++) {
        if (v > UINT64_MAX / 10)
            return -1;
        v *= 10;
    }
    /* A negative number may have a magnitude one larger, 2^63, which is INT64_MIN. Subtracting
       from zero in unsigned arithmetic negates even that value without overflow. */
    if (v > (uint64_t)INT64_MAX + (uint64_t)negative)
        return -1;
    *out = negative ? (int64_t)(0 - v) : (int64_t)v;
    return 0;
}

static int in_range(const svc_field *f, int64_t v)
{
    const int bits = (int)f->elem_size * 8;

    /* 64 bits are handled apart because the shifts below would not be defined for them. A u64
       arrives here as int64_t, so it can be given only up to INT64_MAX. */
    if (bits == 64)
        return is_signed_kind(f->kind) || v >= 0;
    /* For an i8 this allows -128 to 127, and the unsigned case below allows 0 to 255 for a u8. */
    if (is_signed_kind(f->kind))
        return v >= -(INT64_C(1) << (bits - 1)) && v < (INT64_C(1) << (bits - 1));
    return v >= 0 && v < (INT64_C(1) << bits);
}

static int encode_integer(const svc_field *f, const char *path, const char *text, uint8_t *at)
{
    char number[64];
    int64_t v = 0;
    size_t i;
    int rc;

    /* Names are tried before numbers, so a name made of digits stands for its listed value. */
    for (i = 0; i < f->value_count; i++) {
        if (strcmp(f->values[i].name, text) == 0) {
            write_le(at, f->elem_size, (uint64_t)f->values[i].value);
            return 0;
        }
    }
    /* The unit may be written too, as describe shows it: "12.5deg", "12.5 deg". */
    if (f->unit[0] != '\0' && strlen(text) > strlen(f->unit) &&
        strcmp(text + strlen(text) - strlen(f->unit), f->unit) == 0 && strlen(text) - strlen(f->unit) < sizeof number) {
        /* The unit is cut off first, then the blanks before it: "12.5 deg" leaves "12.5". The test
           above guarantees that n is below the size of number, which leaves room for the closing
           zero. A text that is just the unit does not come here and fails as a number. */
        size_t n = strlen(text) - strlen(f->unit);
        while (n > 0 && text[n - 1] == ' ')
            n--;
        memcpy(number, text, n);
        number[n] = '\0';
        rc = parse_scaled(f, number, &v);
    } else {
        rc = parse_scaled(f, text, &v);
    }
    if (rc == -2) {
        fprintf(complaints(), "buscli: %s takes at most %u decimal%s: '%s'\n", path, f->decimals,
                f->decimals == 1 ? "" : "s", text);
        return -1;
    }
    if (rc != 0 || !in_range(f, v)) {
        fprintf(complaints(), "buscli: %s is a%s %s%s%s: not '%s'", path,
                f->kind == SVC_I8 || f->kind == SVC_U8 ? "n" : "", svc_kind_name(f->kind), f->unit[0] ? " in " : "",
                f->unit, text);
        if (f->value_count > 0) {
            fprintf(complaints(), " (or one of");
            for (i = 0; i < f->value_count; i++)
                fprintf(complaints(), " %s", f->values[i].name);
            fputc(')', complaints());
        }
        fputc('\n', complaints());
        return -1;
    }
    write_le(at, f->elem_size, (uint64_t)v);
    return 0;
}

int svc_encode_assignment(const svc_message *m, uint8_t *payload, const char *assignment, uint8_t *given)
{
    /* The first '=' divides the word, so a string's text may contain more of them: "name=a=b"
       stores "a=b". */
    const char *eq = strchr(assignment, '=');
    const svc_field *f;
    char path[160];
    uint32_t at;
    uint32_t i;

    if (eq == NULL || eq == assignment) {
        fprintf(complaints(), "buscli: '%s' is not FIELD=VALUE\n", assignment);
        return -1;
    }
    if (resolve_path(m, assignment, (size_t)(eq - assignment), &f, &at) != 0)
        return -1;
    (void)snprintf(path, sizeof path, "%.*s", (int)(eq - assignment), assignment);
    /* given has one mark for each payload byte, at the same offsets, and must start zeroed and be
       kept across the assignments of one request. Different elements of an array do not collide.
       The marks are set before the value is checked, so a refused value still leaves its field
       marked. */
    for (i = 0; i < f->elem_size; i++) {
        if (given[at + i]) {
            fprintf(complaints(), "buscli: %s given twice\n", path);
            return -1;
        }
        given[at + i] = 1;
    }
    if (f->kind != SVC_STRING)
        return encode_integer(f, path, eq + 1, payload + at);
    /* One byte is kept for the closing zero: a string of 16 bytes takes 15 of text. */
    if (strlen(eq + 1) >= f->elem_size) {
        fprintf(complaints(), "buscli: %s holds at most %u bytes of text\n", path, f->elem_size - 1);
        return -1;
    }
    /* Neither the closing zero nor the rest of the field is written, so this relies on the caller
       having zeroed the payload. */
    memcpy(payload + at, eq + 1, strlen(eq + 1));
    return 0;
}

/* ---- printing -------------------------------------------------------- */

static const char *value_name(const svc_field *f, int64_t v)
{
    size_t i;

    /* When two names share a value, the first in the description is shown. */
    for (i = 0; i < f->value_count; i++) {
        if (f->values[i].value == v)
            return f->values[i].name;
    }
    return NULL;
}

static void print_number(FILE *out, const svc_field *f, int64_t v)
{
    uint64_t magnitude;
    uint64_t scale = 1;
    unsigned i;

    /* element_value returns a u64 as int64_t, where values from 2^63 up look negative; the cast
       restores them. */
    if (f->kind == SVC_U64) {
        fprintf(out, "%" PRIu64, (uint64_t)v);
        return;
    }
    if (f->decimals == 0) {
        fprintf(out, "%" PRId64, v);
        return;
    }
    for (i = 0; i < f->decimals; i++)
        scale *= 10;
    /* The sign is printed apart from the magnitude, so -5 with one decimal gives -0.5 although its
       whole part is 0. The fraction is padded with zeros: 1205 with two decimals gives 12.05.
       Negating as unsigned also holds for INT64_MIN. */
    magnitude = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
    fprintf(out, "%s%" PRIu64 ".%0*" PRIu64, v < 0 ? "-" : "", magnitude / scale, (int)f->decimals, magnitude % scale);
}

static void print_string(FILE *out, const uint8_t *p, uint32_t size, int json)
{
    char text[2 * 4 * 256 + 1];
    uint32_t len = 0;

    /* A received string may fill its field with no closing zero, so size ends the search too. */
    while (len < size && p[len] != 0)
        len++;
    if (json) {
        json_string(out, (const char *)p, len);
        return;
    }
    /* Long strings are cut in the escaped text: a line stays a line. */
    (void)escape_text(text, sizeof text, (const char *)p, len);
    fprintf(out, "\"%s\"", text);
}

/* One scalar or string element. Returns 1 for an error field holding a
 * failure. */
static int print_element(FILE *out, const svc_field *f, const uint8_t *p, int style)
{
    const int json = style == SVC_STYLE_JSON;
    int64_t v;
    const char *name;

    if (f->kind == SVC_STRING) {
        print_string(out, p, f->elem_size, json);
        return 0;
    }
    v = element_value(f, p);
    name = value_name(f, v);
    /* A named value prints as its name alone, without a unit, and is not counted as a failure.
       JSON needs the quotes here, while plain numbers go without them. */
    if (name != NULL) {
        fprintf(out, json ? "\"%s\"" : "%s", name);
        return 0;
    }
    print_number(out, f, v);
    if (f->is_error && v != 0) {
        /* The bounds are tested before the negation, so the number fits an int. Any value but 0
           counts as a failure, even when no name is found. In JSON the name is left to
           print_error_name, since this place holds only the number. */
        name = v < 0 && v > -4096 ? errno_name((int)-v) : NULL;
        if (!json && name != NULL)
            fprintf(out, " %s", name);
        return 1;
    }
    if (!json && f->unit[0] != '\0')
        fprintf(out, " %s", f->unit);
    return 0;
}

typedef struct printer {
    FILE *out;
    int style;
    /* Nonzero until a field has been written at this level; it holds back the separator before the
       first one. */
    int first;
    /* Grows by one for each failing element, so an array of errors can add several. */
    int failures;
} printer;

static void print_struct(printer *pr, const svc_struct *s, const uint8_t *p, const char *prefix);

static void print_lead(printer *pr, const char *name)
{
    /* This style needs no separator, because print_tail ends each field's line. */
    if (pr->style == SVC_STYLE_LINES)
        fprintf(pr->out, "  %s: ", name);
    else if (pr->style == SVC_STYLE_LINE)
        fprintf(pr->out, "%s%s=", pr->first ? "" : " ", name);
    else
        fprintf(pr->out, "%s\"%s\":", pr->first ? "" : ",", name);
    pr->first = 0;
}

static void print_tail(printer *pr)
{
    if (pr->style == SVC_STYLE_LINES)
        fputc('\n', pr->out);
}

/* JSON: an error field's name beside its number, "result_name":"EINVAL". */
static void print_error_name(printer *pr, const svc_field *f, const uint8_t *p, const char *name)
{
    const int64_t v = element_value(f, p);
    const char *e = v < 0 && v > -4096 ? errno_name((int)-v) : NULL;

    if (pr->style == SVC_STYLE_JSON && f->is_error && e != NULL)
        fprintf(pr->out, ",\"%s_name\":\"%s\"", name, e);
}

static void print_json_field(printer *pr, const svc_field *f, const uint8_t *p)
{
    uint32_t i;

    print_lead(pr, f->name);
    if (f->is_array)
        fputc('[', pr->out);
    for (i = 0; i < f->count; i++) {
        const uint8_t *e = p + f->offset + (size_t)i * f->elem_size;
        if (i > 0)
            fputc(',', pr->out);
        if (f->kind == SVC_STRUCT) {
            /* A nested object separates its own members, so it starts with a fresh first flag; its
               failures are added back to the outer printer afterwards. */
            printer inner = {pr->out, pr->style, 1, 0};
            fputc('{', pr->out);
            print_struct(&inner, &f->members, e, "");
            fputc('}', pr->out);
            pr->failures += inner.failures;
        } else {
            pr->failures += print_element(pr->out, f, e, pr->style);
        }
    }
    /* Only a single number gets the extra name member, which could not stand inside an array's
       brackets. */
    if (f->is_array)
        fputc(']', pr->out);
    else if (f->kind != SVC_STRUCT)
        print_error_name(pr, f, p + f->offset, f->name);
}

static void print_struct(printer *pr, const svc_struct *s, const uint8_t *p, const char *prefix)
{
    char name[160];
    size_t i;
    uint32_t e;

    for (i = 0; i < s->count; i++) {
        const svc_field *f = &s->fields[i];
        if (f->kind == SVC_PAD)
            continue;
        if (pr->style == SVC_STYLE_JSON) {
            print_json_field(pr, f, p);
            continue;
        }
        /* A field that is no array has count 1 and passes once, without an index in its name. */
        for (e = 0; e < f->count; e++) {
            const uint8_t *at = p + f->offset + (size_t)e * f->elem_size;
            if (f->is_array)
                (void)snprintf(name, sizeof name, "%s%s[%u]", prefix, f->name, e);
            else
                (void)snprintf(name, sizeof name, "%s%s", prefix, f->name);
            /* Text styles flatten structures: the same printer goes down with a longer prefix, so
               prefix "axes[1]." and field pan print as "axes[1].pan", the form resolve_path reads. */
            if (f->kind == SVC_STRUCT) {
                /* Larger than name, so the added dot always fits. */
                char inner[168];
                (void)snprintf(inner, sizeof inner, "%s.", name);
                print_struct(pr, &f->members, at, inner);
                continue;
            }
            print_lead(pr, name);
            pr->failures += print_element(pr->out, f, at, pr->style);
            print_tail(pr);
        }
    }
}

int svc_print_fields(FILE *out, const svc_message *m, const uint8_t *payload, int style)
{
    printer pr = {out, style, 1, 0};

    /* Nothing from here down knows the payload's length; the caller must have compared it with
       body.size. */
    print_struct(&pr, &m->body, payload, "");
    return pr.failures;
}

static void print_field_layout(FILE *out, const svc_field *f)
{
    size_t i;

    fprintf(out, "%s ", f->name);
    /* Padding shows only its size and skips the unit, names and members below. */
    if (f->kind == SVC_PAD) {
        fprintf(out, "pad(%u)", f->elem_size);
        return;
    }
    if (f->kind == SVC_STRING)
        fprintf(out, "string(%u)", f->elem_size);
    else
        fputs(svc_kind_name(f->kind), out);
    if (f->is_array)
        fprintf(out, "[%u]", f->count);
    /* An i16 field pan in deg with one decimal reads "pan i16 deg with 1 decimal". */
    if (f->unit[0] != '\0' && f->decimals > 0)
        fprintf(out, " %s with %u decimal%s", f->unit, f->decimals, f->decimals == 1 ? "" : "s");
    else if (f->unit[0] != '\0')
        fprintf(out, " %s", f->unit);
    if (f->is_error)
        fputs(" error", out);
    if (f->value_count > 0) {
        fputs(" {", out);
        for (i = 0; i < f->value_count; i++)
            fprintf(out, "%s%s=%" PRId64, i ? " " : "", f->values[i].name, f->values[i].value);
        fputc('}', out);
    }
    /* Calls back into svc_print_layout for the members, which gives for example "axes struct[2]
       {pan i16, tilt i16}". */
    if (f->kind == SVC_STRUCT) {
        fputs(" {", out);
        svc_print_layout(out, &f->members);
        fputc('}', out);
    }
}

void svc_print_layout(FILE *out, const svc_struct *body)
{
    size_t i;

    if (body->count == 0) {
        fputs("no payload", out);
        return;
    }
    for (i = 0; i < body->count; i++) {
        if (i > 0)
            fputs(", ", out);
        print_field_layout(out, &body->fields[i]);
    }
}
