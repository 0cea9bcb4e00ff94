/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
#include <sys/time.h>
#include <time.h>

#include "buscli.h"

void format_now(char *out, size_t size)
{
    struct timeval tv;
    struct tm local;
    char stamp[32];
    time_t seconds;

    gettimeofday(&tv, NULL);
    seconds = tv.tv_sec;
    localtime_r(&seconds, &local);
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    (void)snprintf(out, size, "%s.%03u", stamp, (unsigned)(tv.tv_usec / 1000) % 1000u); /* at worst cut to out */
}

int is_text(const uint8_t *data, uint32_t len)
{
    uint32_t i;

    if (len > 0 && data[len - 1] == 0)
        len--;
    if (len == 0)
        return 0;
    for (i = 0; i < len; i++) {
        const uint8_t c = data[i];
        if ((c < 0x20 || c > 0x7e) && c != '\t')
            return 0;
    }
    return 1;
}

void print_payload(FILE *out, const uint8_t *data, uint32_t len)
{
    uint32_t i;

    if (len == 0) {
        fputs("\"\"", out);
        return;
    }
    if (is_text(data, len)) {
        fprintf(out, "\"%.*s\"", (int)(data[len - 1] == 0 ? len - 1 : len), (const char *)data);
        return;
    }
    fputs("hex:", out);
    for (i = 0; i < len; i++)
        fprintf(out, "%02x", data[i]);
}

void print_message(FILE *out, uint32_t from, uint32_t mid, const uint8_t *data, uint32_t len, int json)
{
    char now[40];
    uint32_t i;

    format_now(now, sizeof now);
    if (!json) {
        fprintf(out, "%s from %u mid %u len %u ", now, from, mid, len);
        print_payload(out, data, len);
        fputc('\n', out);
        return;
    }
    fprintf(out, "{\"time\":\"%s\",\"from\":%u,\"mid\":%u,\"len\":%u,", now, from, mid, len);
    if (len == 0 || is_text(data, len)) {
        fputs("\"text\":", out);
        json_string(out, (const char *)data, len > 0 && data[len - 1] == 0 ? len - 1 : len);
    } else {
        fputs("\"hex\":\"", out);
        for (i = 0; i < len; i++)
            fprintf(out, "%02x", data[i]);
        fputc('"', out);
    }
    fputs("}\n", out);
}
