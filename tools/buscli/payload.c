/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
#include <sys/time.h>
#include <time.h>

#include "buscli.h"

/* Prints one received message as a line of readable text or as a JSON object. print_message first
   stamps the line with local time to the millisecond, then is_text decides whether the bytes can
   be shown as text. Text loses one closing zero byte, while the printed length and the hex form
   still count it. */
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

/* Printable UTF-8 (a tab allowed): nothing a terminal would obey. */
int is_text(const uint8_t *data, uint32_t len)
{
    uint32_t i = 0;

    if (len > 0 && data[len - 1] == 0)
        len--;
    /* A payload of a single zero byte ends up here too, so print_payload shows it as hex:00. */
    if (len == 0)
        return 0;
    while (i < len) {
        uint32_t code = 0;
        const size_t seq = utf8_sequence(data + i, len - i, &code);
        /* A sequence length of 0 must stop the loop, since i would no longer advance. */
        if (seq == 0 || (code < 0x20 && code != '\t') || code == 0x7f || is_invisible_control(code))
            return 0;
        i += (uint32_t)seq;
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
        /* The precision bounds the read, because the payload need not end in a zero. */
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

    format_now(now, sizeof now);
    if (!json) {
        fprintf(out, "%s from %u mid %u len %u ", now, from, mid, len);
        print_payload(out, data, len);
        fputc('\n', out);
        return;
    }
    /* "text": the payload as UTF-8 text, where it is text; "hex": its
     * bytes, always. */
    fprintf(out, "{\"time\":\"%s\",\"from\":%u,\"mid\":%u,\"len\":%u,", now, from, mid, len);
    /* is_text refuses an empty payload, so the length is tested first to still give an empty
       "text". */
    if (len == 0 || is_text(data, len)) {
        fputs("\"text\":", out);
        (void)json_string(out, (const char *)data, len > 0 && data[len - 1] == 0 ? len - 1 : len);
        fputc(',', out);
    }
    fputs("\"hex\":", out);
    json_hex(out, data, len);
    fputs("}\n", out);
}
