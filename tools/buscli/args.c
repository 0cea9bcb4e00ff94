/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <corekit/datautil/datautil.h>

#include "buscli.h"

/* Decimal, or hex after 0x: a leading zero would read as octal to strtoul's
 * base 0 (0777 is 511), so a number with one is refused rather than read
 * one way or the other; so are signs and spaces. */
int parse_u32(const char *text, const char *what, uint32_t *value)
{
    const int hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char *digits = hex ? text + 2 : text;
    char *end;
    unsigned long long v;

    if (!hex && text[0] == '0' && text[1] != '\0') {
        fprintf(stderr, "buscli: %s has a leading zero: '%s' (write it in decimal, or in hex after 0x)\n", what, text);
        return -1;
    }
    errno = 0;
    v = strtoull(digits, &end, hex ? 16 : 10);
    if (errno || !(hex ? isxdigit((unsigned char)digits[0]) : isdigit((unsigned char)digits[0])) || *end ||
        v > UINT32_MAX) {
        fprintf(stderr, "buscli: %s is not an unsigned 32-bit number: '%s'\n", what, text);
        return -1;
    }
    *value = (uint32_t)v;
    return 0;
}

int parse_nonzero(const char *text, const char *what, uint32_t *value)
{
    if (parse_u32(text, what, value) != 0)
        return -1;
    if (*value == 0) {
        fprintf(stderr, "buscli: %s 0 is not one: the bus has no endpoint 0\n", what);
        return -1;
    }
    return 0;
}

int parse_mid(const char *text, uint32_t *mid)
{
    if (parse_u32(text, "MID", mid) != 0)
        return -1;
    /* The message box refuses the reserved mids and 12289-20480; a mid
     * travels in 16 bits, so a larger one would never arrive. */
    if (*mid <= DMS_MID_RESERVED_MAX || (*mid > 12288u && *mid <= DMS_MID_ROUTED_MAX) || *mid > 0xffffu) {
        fprintf(stderr,
                "buscli: mid %u is not one a service can use (33 to 12288, or 20481 to 65535 within a process)\n",
                *mid);
        return -1;
    }
    return 0;
}

static int parse_hex(const char *hex, uint8_t *out, uint32_t *len)
{
    const size_t n = strlen(hex);

    if (n % 2 != 0 || n / 2 > DMS_MSG_MAX_DATA) {
        fprintf(stderr, "buscli: hex data needs an even number of digits, at most %u bytes\n", DMS_MSG_MAX_DATA);
        return -1;
    }
    if (hex_str_to_bytes(out, hex, (unsigned int)(n / 2)) != 0) {
        fprintf(stderr, "buscli: not a hex digit in '%s'\n", hex);
        return -1;
    }
    *len = (uint32_t)(n / 2);
    return 0;
}

static int read_file(const char *path, uint8_t *out, uint32_t *len)
{
    FILE *f = fopen(path, "rb");
    size_t n;

    if (f == NULL) {
        /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
        fprintf(stderr, "buscli: %s: %s\n", path, strerror(errno));
        return -1;
    }
    /* One byte more than a message holds tells an oversized file. */
    n = fread(out, 1, DMS_MSG_MAX_DATA + 1, f);
    if (ferror(f)) {
        fprintf(stderr, "buscli: %s: read error\n", path);
        (void)fclose(f); /* opened for reading: closing loses nothing */
        return -1;
    }
    (void)fclose(f); /* opened for reading: closing loses nothing */
    if (n > DMS_MSG_MAX_DATA) {
        fprintf(stderr, "buscli: %s: larger than a message (%u bytes)\n", path, DMS_MSG_MAX_DATA);
        return -1;
    }
    *len = (uint32_t)n;
    return 0;
}

int parse_data(const char *arg, uint8_t **data, uint32_t *len)
{
    uint8_t *buf = malloc(DMS_MSG_MAX_DATA + 1);
    int rc;

    if (buf == NULL) {
        fprintf(stderr, "buscli: out of memory\n");
        return BUSCLI_FAILED;
    }
    if (strncmp(arg, "hex:", 4) == 0) {
        rc = parse_hex(arg + 4, buf, len) != 0 ? BUSCLI_USAGE : 0;
    } else if (arg[0] == '@') {
        rc = read_file(arg + 1, buf, len) != 0 ? BUSCLI_FAILED : 0;
    } else if (strlen(arg) > DMS_MSG_MAX_DATA) {
        fprintf(stderr, "buscli: text longer than a message (%u bytes)\n", DMS_MSG_MAX_DATA);
        rc = BUSCLI_USAGE;
    } else {
        *len = (uint32_t)strlen(arg);
        memcpy(buf, arg, *len);
        rc = 0;
    }
    if (rc != 0) {
        free(buf);
        return rc;
    }
    *data = buf;
    return 0;
}
