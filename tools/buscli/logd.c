/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* logd: the log collector, endpoint 5000 on mid 34.
 *
 * Records come from any process on the bus: what they hold is escaped
 * before it is printed, and a record of the wrong size is reported and
 * dropped. No output holds the collector up: standard output, the syslog
 * socket and the forward target each take what they can without waiting
 * (sink.h), and the collector outlives the reader of its standard output
 * (a closed pipe ends the printing, not the collecting into --append).
 * SIGHUP reopens the --append file for log rotation. */
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <time.h>

#include <sys/time.h>

#include <corekit/clock/clock.h>

#include "log_entry.h"
#include "sink.h"

static volatile long g_seen;
static volatile sig_atomic_t g_reopen;
static long g_count;
static int g_long_lines;
static int g_json;
static uint32_t g_min_level;
static sink g_out; /* standard output */

/* What waits for a slow reader of standard output (a paused pager). */
#define OUT_QUEUE_BYTES (64u * 1024u)
/* At the end, how long the outputs may take to deliver what waits. */
#define DRAIN_MS 2000u

static uint64_t now_ms(void)
{
    return ostk_get_us() / 1000u;
}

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
    struct timeval tv;
    struct tm local;
    struct tm utc;
    char seconds[24];
    time_t now;

    gettimeofday(&tv, NULL);
    now = tv.tv_sec;
    e->received_ms = (uint64_t)tv.tv_sec * 1000u + (uint64_t)tv.tv_usec / 1000u;
    localtime_r(&now, &local);
    gmtime_r(&now, &utc);
    strftime(seconds, sizeof seconds, "%Y-%m-%d %H:%M:%S", &local);
    (void)snprintf(e->received, sizeof e->received, "%s.%03u", seconds, (unsigned)(tv.tv_usec / 1000) % 1000u);
    strftime(seconds, sizeof seconds, "%Y-%m-%dT%H:%M:%S", &utc);
    (void)snprintf(e->rfc_stamp, sizeof e->rfc_stamp, "%s.%03uZ", seconds, (unsigned)(tv.tv_usec / 1000) % 1000u);
    strftime(e->bsd_stamp, sizeof e->bsd_stamp, "%b %e %H:%M:%S", &local);
}

/* The record comes from another process: its strings are bounded by their
 * fields, whatever bytes they hold. */
static void make_entry(const msg_log_rec *rec, uint32_t from, uint32_t id, log_entry *e)
{
    const time_t when = (time_t)rec->time;
    struct tm local;
    char *c;

    e->rec = *rec;
    e->level = rec->level;
    e->line = rec->line;
    localtime_r(&when, &local);
    strftime(e->stamp, sizeof e->stamp, "%Y-%m-%d %H:%M:%S", &local);
    stamp_receipt(e);
    escape_text(e->func, sizeof e->func, rec->func, strnlen(rec->func, sizeof rec->func));
    escape_text(e->text, sizeof e->text, rec->text, strnlen(rec->text, sizeof rec->text));
    escape_with(e->msg_text, sizeof e->msg_text, rec->text, strnlen(rec->text, sizeof rec->text), "");
    sd_escape(e->sd_func, sizeof e->sd_func, e->func);
    record_sender(from, id, &e->sender);
    if (e->sender.pid > 0) {
        escape_text(e->app, sizeof e->app, e->sender.comm, strlen(e->sender.comm));
        for (c = e->app; *c != '\0'; c++) {
            if (*c == ' ' || *c == '[' || *c == ']' || *c == ':')
                *c = '_';
        }
        (void)snprintf(e->procid, sizeof e->procid, "%ld", e->sender.pid);
    } else {
        strcpy(e->app, "-");
        strcpy(e->procid, "-");
    }
}

/* The line: by default "TIME level N func():line text" (the record's own
 * time, which scripts read); --long "RECEIVED.ms SENDER LEVEL func():line
 * text" as a system log shows it; --json one object. */
static void format_entry(const log_entry *e, char *out, size_t size)
{
    const char *name = level_name(e->level);
    char level[16];
    char sender[80];

    if (!g_long_lines) {
        (void)snprintf(out, size, "%s level %u %s():%u %s", e->stamp, e->level, e->func, e->line, e->text);
        return;
    }
    if (name == NULL)
        (void)snprintf(level, sizeof level, "level%u", e->level);
    if (e->sender.pid > 0)
        (void)snprintf(sender, sizeof sender, "%s[%ld]", e->app, e->sender.pid);
    else
        (void)snprintf(sender, sizeof sender, "port%u", e->sender.port);
    (void)snprintf(out, size, "%s %s %s %s():%u %s", e->received, sender, name != NULL ? name : level, e->func, e->line,
                   e->text);
}

/* One object: "from" the sender's endpoint id and "port" its port, as in
 * the other commands; fields the collector does not know are left out; the
 * text as UTF-8, and "hex" its bytes when they are not UTF-8. */
static void print_json(FILE *out, const log_entry *e)
{
    const msg_log_rec *rec = &e->rec;
    const size_t text_len = strnlen(rec->text, sizeof rec->text);
    const char *name = level_name(e->level);

    fprintf(out, "{\"received\":\"%s\",\"time\":\"%s\",\"from\":%u,\"port\":%u,", e->received, e->stamp, e->sender.id,
            e->sender.port);
    if (e->sender.pid > 0) {
        fprintf(out, "\"pid\":%ld,", e->sender.pid);
        if (e->sender.uid >= 0)
            fprintf(out, "\"uid\":%ld,", e->sender.uid);
        fputs("\"process\":", out);
        (void)json_string(out, e->sender.comm, strlen(e->sender.comm));
        fputc(',', out);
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

/* The record as standard output and --append show it, into line; its
 * length (cut to size). */
static size_t render(const log_entry *e, char *line, size_t size)
{
    FILE *out;
    long n;

    if (!g_json) {
        format_entry(e, line, size - 1);
        n = (long)strlen(line);
        line[n++] = '\n';
        line[n] = '\0';
        return (size_t)n;
    }
    out = fmemopen(line, size, "w");
    if (out == NULL)
        return 0;
    print_json(out, e);
    n = ftell(out);
    (void)fclose(out); /* into memory: nothing is lost at closing */
    return n > 0 && (size_t)n < size ? (size_t)n : 0;
}

/* Any process can send records of the wrong size as fast as it likes: the
 * first few of each second are told, the rest counted into one line. */
#define DROPS_TOLD_PER_SECOND 10u
static uint64_t g_drop_second;
static unsigned g_drops_told;
static unsigned long g_drops_untold;

static void tell_untold_drops(void)
{
    if (g_drops_untold > 0)
        fprintf(stderr, "buscli: %lu more log records of the wrong size dropped\n", g_drops_untold);
    g_drops_untold = 0;
}

static void report_drop(uint32_t len, uint32_t from)
{
    const uint64_t second = ostk_get_us() / 1000000u;

    if (second != g_drop_second) {
        tell_untold_drops();
        g_drop_second = second;
        g_drops_told = 0;
    }
    if (g_drops_told >= DROPS_TOLD_PER_SECOND) {
        g_drops_untold++;
        return;
    }
    g_drops_told++;
    fprintf(stderr, "buscli: dropped a log record of %u bytes from %u (a record has %u)\n", len, from,
            (unsigned)sizeof(msg_log_rec));
}

static int on_record(dms_handler *handler, void *data, uint32_t len, uint32_t from)
{
    static log_entry e;
    static char line[4096];
    const uint64_t now = now_ms();
    msg_log_rec rec;
    size_t n;

    if (len != sizeof rec) {
        report_drop(len, from);
        return -1;
    }
    memcpy(&rec, data, sizeof rec);
    if (rec.level < g_min_level || (g_count > 0 && g_seen >= g_count))
        return 0;
    g_seen++;
    make_entry(&rec, from, bus_current_src(handler), &e);
    n = render(&e, line, sizeof line);
    sink_push(&g_out, line, n, now);
    append_write(line, n);
    syslog_hand_on(&e, now);
    return 0;
}

static void on_hangup(int sig)
{
    (void)sig;
    g_reopen = 1;
}

/* After a poll: standard output's revents if it is still the descriptor
 * polled (a record handed on since may have closed it), then the syslog
 * sinks'. */
static void service_outputs(const struct pollfd *p, int out_slot, int first_syslog, uint64_t now)
{
    const short revents = out_slot >= 0 && p[out_slot].fd == g_out.fd ? p[out_slot].revents : 0;

    sink_service(&g_out, revents, now);
    syslog_service(&p[first_syslog], now);
}

/* Waits on the bus and on every output at once, until --count records,
 * --timeout or a signal. */
static void collect(long timeout_s)
{
    const uint64_t end = now_ms() + (uint64_t)timeout_s * 1000u;
    struct pollfd p[4];

    while (!bus_interrupted()) {
        uint64_t now = now_ms();
        int wait = 100;
        int out_slot = -1;
        int n = 1;

        if (g_reopen) {
            g_reopen = 0;
            append_reopen();
        }
        if ((g_count > 0 && g_seen >= g_count) || (timeout_s > 0 && now >= end))
            return;
        if (timeout_s > 0 && end - now < (uint64_t)wait)
            wait = (int)(end - now);
        p[0].fd = msg_get_fd();
        p[0].events = POLLIN;
        p[0].revents = 0;
        int first_syslog;

        if (sink_poll_fd(&g_out, &p[n], now, &wait))
            out_slot = n++;
        first_syslog = n;
        n += syslog_poll_fds(&p[n], now, &wait);
        (void)poll(p, (nfds_t)n, wait);
        now = now_ms();
        if (p[0].revents & POLLIN)
            (void)msg_recv_handler(p[0].fd);
        service_outputs(p, out_slot, first_syslog, now);
    }
}

/* What the outputs still hold gets a little while to go out. */
static void drain(void)
{
    const uint64_t end = now_ms() + DRAIN_MS;
    struct pollfd p[3];

    while (sink_pending(&g_out) + syslog_pending() > 0 && now_ms() < end) {
        const uint64_t now = now_ms();
        int wait = (int)(end - now);
        int out_slot = -1;
        int n = 0;

        int first_syslog;

        if (sink_poll_fd(&g_out, &p[n], now, &wait))
            out_slot = n++;
        first_syslog = n;
        n += syslog_poll_fds(&p[n], now, &wait);
        (void)poll(p, (nfds_t)n, wait > 20 ? 20 : wait);
        service_outputs(p, out_slot, first_syslog, now_ms());
    }
}

int buscli_logd(const buscli_options *opt, int argc, char **argv)
{
    struct sigaction sa;
    int status = BUSCLI_OK;
    int rc;

    (void)argv;
    if (argc != 0) {
        fprintf(stderr, "buscli: logd takes no arguments\n");
        return BUSCLI_USAGE;
    }
    g_long_lines = opt->long_lines;
    g_json = opt->json;
    g_min_level = opt->min_level;
    g_count = opt->count;
    rc = 0;
    if (opt->syslog_path != NULL)
        rc = syslog_open_local(opt->syslog_path);
    if (rc == 0 && opt->forward != NULL)
        rc = syslog_open_remote(opt->forward);
    if (rc != 0) {
        (void)syslog_close(0);
        return rc == -2 ? BUSCLI_USAGE : BUSCLI_FAILED;
    }
    if (sink_init_fd(&g_out, "standard output", fileno(buscli_data), OUT_QUEUE_BYTES) != 0 ||
        (opt->append != NULL && append_open(opt->append) != 0)) {
        (void)syslog_close(0);
        return BUSCLI_FAILED;
    }
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, NULL);
    sa.sa_handler = on_hangup;
    sigaction(SIGHUP, &sa, NULL);
    if (bus_open(MSG_LOG_ID) != 0 || msg_attach_handler(MSG_MID_LOG, on_record) != 0) {
        bus_close();
        (void)append_close();
        (void)syslog_close(0);
        (void)sink_finish(&g_out, 0);
        return BUSCLI_FAILED;
    }
    fprintf(stderr, "buscli: collecting logs as endpoint %u on mid %u\n", MSG_LOG_ID, MSG_MID_LOG);
    collect(opt->timeout);
    bus_close();
    tell_untold_drops();
    drain();
    (void)sink_finish(&g_out, now_ms());
    if (syslog_close(now_ms()) != 0)
        status = BUSCLI_FAILED;
    if (append_close() != 0)
        status = BUSCLI_FAILED;
    return status;
}
