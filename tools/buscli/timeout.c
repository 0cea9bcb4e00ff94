/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* --timeout T: a number with its unit ("500ms", "2s", "1.5m", "1h"), or
 * a bare number in the unit each command has always taken (seconds for
 * the commands that run for long, milliseconds for the ones that wait
 * for one thing). */
#include <string.h>

#include "buscli.h"

/* The commands whose bare --timeout counts seconds. */
static const char *const g_seconds_commands[] = {"listen", "logd", "monitor", "logs", NULL};

static const struct {
    const char *suffix;
    uint64_t ms;
} g_units[] = {{"ms", 1}, {"s", 1000}, {"m", 60000}, {"h", 3600000}};

/* Longer than any wait anyone means, short of overflowing a uint64. */
#define TIMEOUT_MAX_MS (UINT64_C(1) << 42)

int parse_timeout(const char *text, buscli_options *opt)
{
    const size_t len = strlen(text);
    const char *p = text;
    uint64_t whole = 0;
    uint64_t fraction = 0;
    uint64_t scale = 1;
    size_t i;

    if (len > 0 && strspn(text, "0123456789abcdefABCDEFxX") == len) {
        uint32_t bare;
        if (parse_u32(text, "TIMEOUT", &bare) != 0 || bare > 0x7fffffffu)
            return -1;
        opt->timeout = (long)bare;
        opt->timeout_suffixed = 0;
        return 0;
    }
    for (; *p >= '0' && *p <= '9' && whole < TIMEOUT_MAX_MS; p++)
        whole = whole * 10 + (uint64_t)(*p - '0');
    if (p > text && *p == '.') {
        for (p++; *p >= '0' && *p <= '9' && scale < 1000000; p++, scale *= 10)
            fraction = fraction * 10 + (uint64_t)(*p - '0');
    }
    for (i = 0; p > text && i < sizeof g_units / sizeof g_units[0]; i++) {
        if (strcmp(p, g_units[i].suffix) == 0 && whole < TIMEOUT_MAX_MS / g_units[i].ms) {
            /* Parts of a millisecond are rounded up: a wait is never shorter than asked. */
            const uint64_t part = fraction * g_units[i].ms;
            opt->timeout_ms = whole * g_units[i].ms + part / scale + (part % scale != 0);
            opt->timeout_suffixed = 1;
            return 0;
        }
    }
    fprintf(stderr, "buscli: --timeout takes a number with ms, s, m or h (500ms, 2s), or a bare number: not '%s'\n",
            text);
    return -1;
}

void settle_timeout(buscli_options *opt, const char *command)
{
    int seconds = 0;
    size_t i;

    for (i = 0; g_seconds_commands[i] != NULL; i++)
        seconds |= strcmp(g_seconds_commands[i], command) == 0;
    if (!opt->timeout_suffixed) {
        opt->timeout_ms = seconds ? (uint64_t)opt->timeout * 1000 : (uint64_t)opt->timeout;
        return;
    }
    /* For whatever still reads the bare number: whole units, rounded up. */
    opt->timeout = (long)(seconds ? (opt->timeout_ms + 999) / 1000 : opt->timeout_ms);
    if (opt->timeout_ms > 0x7fffffffu * (seconds ? UINT64_C(1000) : UINT64_C(1)))
        opt->timeout = 0x7fffffff;
}
