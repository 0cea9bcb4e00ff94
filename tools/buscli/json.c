/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* One JSON object per line: strings escaped so that any bytes make valid
 * JSON. UTF-8 text stays UTF-8; controls (C0, C1, bidirectional) are
 * \uXXXX, the character they are; a byte that is not UTF-8 becomes the
 * four characters \xHH, and the caller is told, to add the bytes in hex. */
#include "buscli.h"

int json_string(FILE *out, const char *text, size_t len)
{
    const unsigned char *s = (const unsigned char *)text;
    int invalid = 0;
    size_t i = 0;

    fputc('"', out);
    while (i < len) {
        uint32_t code = 0;
        const size_t seq = utf8_sequence(s + i, len - i, &code);

        if (seq == 0) {
            fprintf(out, "\\\\x%02x", s[i]);
            invalid = 1;
            i++;
            continue;
        }
        if (code == '"' || code == '\\')
            fprintf(out, "\\%c", (int)code);
        else if (code < 0x20 || code == 0x7f || is_invisible_control(code))
            fprintf(out, "\\u%04x", (unsigned)code);
        else
            (void)fwrite(s + i, 1, seq, out); /* a stream error shows at its flush */
        i += seq;
    }
    fputc('"', out);
    return invalid;
}

void json_hex(FILE *out, const uint8_t *data, size_t len)
{
    size_t i;

    fputc('"', out);
    for (i = 0; i < len; i++)
        fprintf(out, "%02x", data[i]);
    fputc('"', out);
}
