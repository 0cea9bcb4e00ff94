/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* One JSON object per line: strings escaped so that any bytes make valid
 * JSON (a byte above 0x7f stands for the character of that number). */
#include "buscli.h"

void json_string(FILE *out, const char *text, size_t len)
{
    size_t i;

    fputc('"', out);
    for (i = 0; i < len; i++) {
        const unsigned char c = (unsigned char)text[i];
        if (c == '"' || c == '\\')
            fprintf(out, "\\%c", c);
        else if (c < 0x20 || c >= 0x7f)
            fprintf(out, "\\u%04x", c);
        else
            fputc(c, out);
    }
    fputc('"', out);
}
