/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* Level names of log records. Services push levels 0 to 5 (the camera
 * head info at 2, warnings at 3); other numbers keep their number. Each
 * name carries the syslog severity its records are handed on with. */
#include <strings.h>

#include "buscli.h"

static const struct {
    const char *name;
    int severity;
} g_levels[] = {
    {"debug", 7}, {"verbose", 7}, {"info", 6}, {"warning", 4}, {"error", 3}, {"critical", 2},
};

#define LEVEL_COUNT (sizeof g_levels / sizeof g_levels[0])

const char *level_name(uint32_t level)
{
    return level < LEVEL_COUNT ? g_levels[level].name : NULL;
}

int level_severity(uint32_t level)
{
    return level < LEVEL_COUNT ? g_levels[level].severity : 5; /* notice: a level of its own */
}

/* syslog's spellings, each read as the bus level at or above its
 * severity: a bus has no notice, so notice and above is warning and above. */
static const struct {
    const char *name;
    uint32_t level;
} g_syslog_names[] = {
    {"warn", 3}, {"notice", 3}, {"err", 4}, {"crit", 5}, {"alert", 5}, {"emerg", 5},
};

int parse_level(const char *text, uint32_t *level)
{
    uint32_t i;

    for (i = 0; i < LEVEL_COUNT; i++) {
        if (strcasecmp(text, g_levels[i].name) == 0) {
            *level = i;
            return 0;
        }
    }
    for (i = 0; i < sizeof g_syslog_names / sizeof g_syslog_names[0]; i++) {
        if (strcasecmp(text, g_syslog_names[i].name) == 0) {
            *level = g_syslog_names[i].level;
            return 0;
        }
    }
    if (parse_u32(text, "LEVEL (a number or debug, verbose, info, warning, error, critical)", level) != 0)
        return -1;
    if (*level >= LEVEL_COUNT) {
        fprintf(stderr, "buscli: level %u is above the highest, %u (critical)\n", *level, (unsigned)LEVEL_COUNT - 1);
        return -1;
    }
    return 0;
}

void print_level_names(FILE *out)
{
    uint32_t i;

    for (i = 0; i < LEVEL_COUNT; i++)
        fprintf(out, "%u %s\n", i, g_levels[i].name);
}
