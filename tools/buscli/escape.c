/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* Text from another process made safe for one log line. */
#include <string.h>

#include "log_entry.h"

size_t utf8_sequence(const unsigned char *s, size_t len, uint32_t *code)
{
    size_t n;
    size_t i;
    uint32_t c;

    if (len == 0)
        return 0;
    if (s[0] < 0x80) {
        *code = s[0];
        return 1;
    }
    if (s[0] >= 0xc2 && s[0] <= 0xdf) {
        n = 2;
        c = s[0] & 0x1fu;
    } else if (s[0] >= 0xe0 && s[0] <= 0xef) {
        n = 3;
        c = s[0] & 0x0fu;
    } else if (s[0] >= 0xf0 && s[0] <= 0xf4) {
        n = 4;
        c = s[0] & 0x07u;
    } else {
        return 0; /* a continuation byte, an overlong lead (c0, c1) or beyond f4 */
    }
    if (len < n)
        return 0;
    for (i = 1; i < n; i++) {
        if ((s[i] & 0xc0u) != 0x80u)
            return 0;
        c = (c << 6) | (s[i] & 0x3fu);
    }
    /* The shortest form only, no surrogate halves, nothing past U+10FFFF. */
    if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10ffff)) || (c >= 0xd800 && c <= 0xdfff))
        return 0;
    *code = c;
    return n;
}

int is_invisible_control(uint32_t code)
{
    return (code >= 0x80 && code <= 0x9f) ||     /* C1: a terminal obeys them as ESC sequences */
           code == 0x061c ||                     /* Arabic letter mark */
           code == 0x200e || code == 0x200f ||   /* left-to-right and right-to-left marks */
           code == 0x2028 || code == 0x2029 ||   /* line and paragraph separators */
           (code >= 0x202a && code <= 0x202e) || /* embeddings and overrides */
           (code >= 0x2066 && code <= 0x2069);   /* isolates */
}

/* A peer's bytes must not end the line, forge the next one or drive the
 * reader's terminal: control bytes, C1 and bidirectional controls and
 * bytes that are not UTF-8 become \xHH (each byte), and the backslash
 * itself \\ so that every escape reads back one way. Other UTF-8 text
 * stays as it is. */
size_t escape_with(char *out, size_t size, const char *text, size_t len, const char *special)
{
    static const char digits[] = "0123456789abcdef";
    const unsigned char *s = (const unsigned char *)text;
    size_t n = 0;
    size_t i = 0;

    if (size == 0)
        return 0;
    while (i < len) {
        uint32_t code = 0;
        size_t seq = utf8_sequence(s + i, len - i, &code);
        const int escaped = seq == 0 || code < 0x20 || code == 0x7f || is_invisible_control(code);
        const int marked = code != 0 && code < 0x80 && strchr(special, (int)code) != NULL;
        size_t k;

        if (seq == 0)
            seq = 1;
        if (n + (escaped ? 4 * seq : marked ? 2 : seq) >= size)
            break;
        for (k = 0; k < seq; k++, i++) {
            if (escaped) {
                out[n++] = '\\';
                out[n++] = 'x';
                out[n++] = digits[s[i] >> 4];
                out[n++] = digits[s[i] & 0xf];
            } else {
                if (marked)
                    out[n++] = '\\';
                out[n++] = (char)s[i];
            }
        }
    }
    out[n] = '\0';
    return n;
}

size_t escape_text(char *out, size_t size, const char *text, size_t len)
{
    return escape_with(out, size, text, len, "\\");
}
