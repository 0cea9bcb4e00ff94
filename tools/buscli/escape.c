/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* Text from another process made safe for one log line. */
#include "buscli.h"

/* A peer's bytes must not end the line, forge the next one or drive the
 * reader's terminal: control bytes become \xHH, and the backslash itself
 * \\ so that every escape reads back one way. */
size_t escape_text(char *out, size_t size, const char *text, size_t len)
{
    static const char digits[] = "0123456789abcdef";
    size_t n = 0;
    size_t i;

    if (size == 0)
        return 0;
    for (i = 0; i < len; i++) {
        const unsigned char c = (unsigned char)text[i];
        const size_t need = (c < 0x20 || c == 0x7f) ? 4 : c == '\\' ? 2 : 1;
        if (n + need >= size)
            break;
        if (need == 4) {
            out[n++] = '\\';
            out[n++] = 'x';
            out[n++] = digits[c >> 4];
            out[n++] = digits[c & 0xf];
        } else {
            if (need == 2)
                out[n++] = '\\';
            out[n++] = (char)c;
        }
    }
    out[n] = '\0';
    return n;
}
