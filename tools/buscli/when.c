/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* Points in time as journalctl takes them: "now", "today", "yesterday",
 * "-1h" (s, min or m, h, d, w; "+" ahead), "@SECONDS", "10:00[:30]" today,
 * "2027-01-03[ 10:00[:30[.123]]]" with a T instead of the space and a zone
 * (Z, +hh:mm, +hhmm) allowed; local time where no zone is given. */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "buscli.h"

static int digits_at(const char *text, const char *shape);
static int value_of(const char *digits, int n);

static int64_t local_ms(struct tm *tm)
{
    const time_t t = (tm->tm_isdst = -1, mktime(tm));

    return t == (time_t)-1 ? -1 : (int64_t)t * 1000;
}

static int64_t midnight_ms(uint64_t now_ms, int days)
{
    const time_t now = (time_t)(now_ms / 1000u);
    struct tm tm;

    localtime_r(&now, &tm);
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_mday += days;
    return local_ms(&tm);
}

/* "-1h", "+30s", "-2d": a span from now. */
static int relative(const char *text, uint64_t now_ms, int64_t *out)
{
    static const struct {
        const char *unit;
        int64_t ms;
    } units[] = {{"s", 1000},    {"sec", 1000},   {"m", 60000},    {"min", 60000},
                 {"h", 3600000}, {"d", 86400000}, {"w", 604800000}};
    const int sign = text[0] == '-' ? -1 : 1;
    char *end;
    unsigned long n;
    size_t i;

    if (!isdigit((unsigned char)text[1]))
        return -1;
    n = strtoul(text + 1, &end, 10);
    if (n > 1000000u)
        return -1;
    for (i = 0; i < sizeof units / sizeof units[0]; i++) {
        if (strcmp(end, units[i].unit) == 0) {
            *out = (int64_t)now_ms + sign * (int64_t)n * units[i].ms;
            return 0;
        }
    }
    return -1;
}

/* The zone after a time: "", "Z", "+hh:mm", "+hhmm", "-hh:mm"; its
 * offset east of UTC in seconds into *offset, *zoned 0 for none. */
static int zone(const char *text, long *offset, int *zoned)
{
    int h;
    int m;

    *zoned = text[0] != '\0';
    *offset = 0;
    if (text[0] == '\0' || strcmp(text, "Z") == 0)
        return 0;
    if (text[0] != '+' && text[0] != '-')
        return -1;
    if (digits_at(text + 1, "dd:dd") && text[6] == '\0')
        m = value_of(text + 4, 2);
    else if (digits_at(text + 1, "dddd") && text[5] == '\0')
        m = value_of(text + 3, 2);
    else
        return -1;
    h = value_of(text + 1, 2);
    if (h > 23 || m > 59)
        return -1;
    *offset = (text[0] == '-' ? -1L : 1L) * (long)(h * 3600 + m * 60);
    return 0;
}

/* The value of n digits that digits_at checked. */
static int value_of(const char *digits, int n)
{
    int v = 0;

    while (n-- > 0)
        v = v * 10 + (*digits++ - '0');
    return v;
}

static int digits_at(const char *text, const char *shape)
{
    for (; *shape != '\0'; shape++, text++) {
        if (*shape == 'd' ? !isdigit((unsigned char)*text) : *text != *shape)
            return 0;
    }
    return 1;
}

/* The date (or today's), the time of day, the fraction, the zone. */
static int absolute(const char *text, uint64_t now_ms, int64_t *out)
{
    const time_t now = (time_t)(now_ms / 1000u);
    struct tm tm;
    const char *p = text;
    unsigned ms = 0;
    long offset;
    int zoned;
    int64_t t;

    localtime_r(&now, &tm);
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    if (digits_at(p, "dddd-dd-dd")) {
        tm.tm_year = value_of(p, 4) - 1900;
        tm.tm_mon = value_of(p + 5, 2) - 1;
        tm.tm_mday = value_of(p + 8, 2);
        p += 10;
        if (*p == ' ' || *p == 'T')
            p++;
        else if (*p != '\0')
            return -1;
    }
    if (digits_at(p, "dd:dd")) {
        tm.tm_hour = value_of(p, 2);
        tm.tm_min = value_of(p + 3, 2);
        p += 5;
        if (digits_at(p, ":dd")) {
            tm.tm_sec = value_of(p + 1, 2);
            p += 3;
        }
        if (digits_at(p, ".ddd")) {
            ms = (unsigned)value_of(p + 1, 3);
            p += 4;
        }
    } else if (p != text + 10 && p != text + 11) {
        return -1; /* neither a date nor a time */
    }
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 60 || zone(p, &offset, &zoned) != 0)
        return -1;
    if (zoned) {
        t = (int64_t)timegm(&tm);
        if (t == -1)
            return -1;
        *out = (t - offset) * 1000 + ms;
        return 0;
    }
    t = local_ms(&tm);
    if (t < 0)
        return -1;
    *out = t + ms;
    return 0;
}

int parse_when(const char *text, uint64_t now_ms, int64_t *out)
{
    char *end;

    if (strcmp(text, "now") == 0) {
        *out = (int64_t)now_ms;
        return 0;
    }
    if (strcmp(text, "today") == 0 || strcmp(text, "yesterday") == 0 || strcmp(text, "tomorrow") == 0) {
        *out = midnight_ms(now_ms, text[0] == 'y' ? -1 : text[1] == 'o' && text[2] == 'm' ? 1 : 0);
        return *out < 0 ? -1 : 0;
    }
    if (text[0] == '@' && isdigit((unsigned char)text[1])) {
        const unsigned long long s = strtoull(text + 1, &end, 10);
        if (*end != '\0' || s > 0x7fffffffffull)
            return -1;
        *out = (int64_t)s * 1000;
        return 0;
    }
    if (text[0] == '-' || text[0] == '+')
        return relative(text, now_ms, out);
    return absolute(text, now_ms, out);
}
