/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* A log record as the collector and the store's readers show it: one
 * entry made from the record and its sender, then a line or a JSON object.
 * The record comes from another process: its strings are bounded by their
 * fields and escaped, whatever bytes they hold. */
#include <string.h>
#include <time.h>

#include "log_entry.h"

/* A structured-data value from the escaped text: '"' and ']' take a
 * backslash; the escaped backslash (\\) is already one as a value wants it,
 * and \xHH stays as it is. */
static void sd_escape(char *out, size_t size, const char *escaped)
{
    size_t n = 0;

    for (; *escaped != '\0' && n + 2 < size; escaped++) {
        if (*escaped == '\\' && escaped[1] == '\\') {
            out[n++] = *escaped++;
        } else if (*escaped == '"' || *escaped == ']') {
            out[n++] = '\\';
        }
        out[n++] = *escaped;
    }
    out[n] = '\0';
}

static void stamp_receipt(log_entry *e)
{
    const time_t seconds = (time_t)(e->received_ms / 1000u);
    const unsigned ms = (unsigned)(e->received_ms % 1000u);
    struct tm local;
    struct tm utc;
    char text[24];
    char zone[8];

    localtime_r(&seconds, &local);
    gmtime_r(&seconds, &utc);
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    (void)snprintf(e->received, sizeof e->received, "%s.%03u", text, ms);
    strftime(zone, sizeof zone, "%z", &local);
    (void)snprintf(e->received_zone, sizeof e->received_zone, "%s.%03u %s", text, ms, zone);
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    /* RFC 3339: the offset as +hh:mm. */
    (void)snprintf(e->received_at, sizeof e->received_at, "%s.%03u%.3s:%.2s", text, ms, zone, zone + 3);
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    (void)snprintf(e->rfc_stamp, sizeof e->rfc_stamp, "%s.%03uZ", text, ms);
    strftime(e->bsd_stamp, sizeof e->bsd_stamp, "%b %e %H:%M:%S", &local);
}

void log_entry_fill(log_entry *e, const msg_log_rec *rec, const log_sender *sender, uint64_t received_ms)
{
    const time_t when = (time_t)rec->time;
    struct tm local;
    char *c;

    e->rec = *rec;
    e->sender = *sender;
    e->level = rec->level;
    e->line = rec->line;
    e->received_ms = received_ms;
    localtime_r(&when, &local);
    strftime(e->stamp, sizeof e->stamp, "%Y-%m-%d %H:%M:%S", &local);
    stamp_receipt(e);
    escape_text(e->func, sizeof e->func, rec->func, strnlen(rec->func, sizeof rec->func));
    escape_text(e->text, sizeof e->text, rec->text, strnlen(rec->text, sizeof rec->text));
    escape_with(e->msg_text, sizeof e->msg_text, rec->text, strnlen(rec->text, sizeof rec->text), "");
    sd_escape(e->sd_func, sizeof e->sd_func, e->func);
    strcpy(e->app, "-"); /* a sender gone before its name was read has none */
    if (e->sender.comm[0] != '\0')
        escape_text(e->app, sizeof e->app, e->sender.comm, strnlen(e->sender.comm, sizeof e->sender.comm));
    if (e->sender.pid > 0) {
        for (c = e->app; *c != '\0'; c++) {
            if (*c == ' ' || *c == '[' || *c == ']' || *c == ':')
                *c = '_';
        }
        (void)snprintf(e->procid, sizeof e->procid, "%ld", e->sender.pid);
    } else {
        strcpy(e->procid, "-");
    }
}

/* The sender as PROCESS[PID]@ID,uid=UID (@ID when that process holds the
 * id's port), or portPORT when the kernel vouched for no process. */
static void sender_text(const log_entry *e, char *out, size_t size)
{
    if (e->sender.pid > 0 && e->sender.holds_id)
        (void)snprintf(out, size, "%s[%ld]@%u,uid=%ld", e->app, e->sender.pid, e->sender.id, e->sender.uid);
    else if (e->sender.pid > 0)
        (void)snprintf(out, size, "%s[%ld],uid=%ld", e->app, e->sender.pid, e->sender.uid);
    else
        (void)snprintf(out, size, "port%u", e->sender.port);
}

void log_entry_line(const log_entry *e, int style, char *out, size_t size)
{
    const char *name = level_name(e->level);
    char level[16];
    char sender[128];

    if (style == LOG_LINE_PLAIN) {
        (void)snprintf(out, size, "%s level %u %s():%u %s", e->stamp, e->level, e->func, e->line, e->text);
        return;
    }
    if (name == NULL)
        (void)snprintf(level, sizeof level, "level%u", e->level);
    sender_text(e, sender, sizeof sender);
    (void)snprintf(out, size, "%s %s %s %s():%u %s", style == LOG_LINE_ZONED ? e->received_zone : e->received, sender,
                   name != NULL ? name : level, e->func, e->line, e->text);
}

void log_entry_json(FILE *out, const log_entry *e)
{
    const msg_log_rec *rec = &e->rec;
    const size_t text_len = strnlen(rec->text, sizeof rec->text);
    const char *name = level_name(e->level);

    fprintf(out, "{\"received\":\"%s\",\"time\":\"%s\",\"received_at\":\"%s\",\"from\":%u,\"port\":%u,", e->received,
            e->stamp, e->received_at, e->sender.id, e->sender.port);
    if (e->sender.pid > 0 && e->sender.holds_id)
        fprintf(out, "\"endpoint\":%u,", e->sender.id);
    if (e->sender.pid > 0) {
        fprintf(out, "\"pid\":%ld,\"uid\":%ld,", e->sender.pid, e->sender.uid);
        if (e->sender.comm[0] != '\0') {
            fputs("\"process\":", out);
            (void)json_string(out, e->sender.comm, strnlen(e->sender.comm, sizeof e->sender.comm));
            fputc(',', out);
        }
    }
    fprintf(out, "\"level\":%u,", e->level);
    if (name != NULL)
        fprintf(out, "\"level_name\":\"%s\",", name);
    fputs("\"func\":", out);
    (void)json_string(out, rec->func, strnlen(rec->func, sizeof rec->func));
    fprintf(out, ",\"line\":%u,\"text\":", e->line);
    if (json_string(out, rec->text, text_len)) {
        fputs(",\"hex\":", out);
        json_hex(out, (const uint8_t *)rec->text, text_len);
    }
    fputs("}\n", out);
}
