/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* logd: the log collector, endpoint 5000 on mid 34.
 *
 * Records come from any process on the bus: what they hold is escaped
 * before it is printed, and a record of the wrong size is reported and
 * dropped. The collector outlives the reader of its standard output (a
 * closed pipe ends the printing, not the collecting into --append), and
 * SIGHUP reopens the --append file for log rotation. */
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <time.h>

#include <sys/time.h>

#include <corekit/clock/clock.h>

#include "log_entry.h"

static volatile long g_seen;
static volatile sig_atomic_t g_reopen;
static FILE *g_append;
static const char *g_append_path;
static int g_append_failed; /* a line did not reach the --append file */
static int g_stdout_lost;   /* standard output failed: the rest goes to --append only */

static int g_long_lines;
static int g_json;
static uint32_t g_min_level;

/* The senders of the last records. The kernel vouches for the process
 * and user of each datagram; the endpoint id is the one the record's
 * header states, taken when the router's tables show that port held by
 * that very process (its descriptors hold that port's socket). A lookup
 * in /proc per record would let a flood of records cost a look through
 * the router's tables each, hence the cache. */
static struct {
    uint32_t stated_id;
    long pid;
    int holds_id;
    char comm[48];
} g_sender_cache[64];
static unsigned g_sender_next;

static void read_comm_of(long pid, char *comm, size_t size)
{
    char path[64];
    FILE *f;

    (void)snprintf(path, sizeof path, "/proc/%ld/comm", pid);
    comm[0] = '\0';
    f = fopen(path, "r");
    if (f == NULL)
        return;
    if (fgets(comm, (int)size, f) != NULL)
        comm[strcspn(comm, "\n")] = '\0';
    (void)fclose(f);
}

/* The cache entry of the record's sender: its name and whether it holds
 * the id it states. */
static unsigned sender_of(const bus_sender *s)
{
    const unsigned size = sizeof g_sender_cache / sizeof g_sender_cache[0];
    unsigned i;

    for (i = 0; i < size; i++) {
        if (g_sender_cache[i].pid == s->pid && g_sender_cache[i].stated_id == s->stated_id)
            return i;
    }
    i = g_sender_next++ % size;
    g_sender_cache[i].stated_id = s->stated_id;
    g_sender_cache[i].pid = s->pid;
    g_sender_cache[i].holds_id = port_held_by(s->stated_id, s->pid);
    read_comm_of(s->pid, g_sender_cache[i].comm, sizeof g_sender_cache[i].comm);
    return i;
}

/* A structured-data value: '"', '\' and ']' take a backslash. */
static void sd_escape(char *out, size_t size, const char *escaped)
{
    size_t n = 0;

    for (; *escaped != '\0' && n + 2 < size; escaped++) {
        if (*escaped == '"' || *escaped == ']' || *escaped == '\\')
            out[n++] = '\\';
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
static void make_entry(const msg_log_rec *rec, const bus_sender *sender, int vouched, log_entry *e)
{
    const time_t when = (time_t)rec->time;
    struct tm local;
    char comm[48];
    char *c;

    e->level = rec->level;
    e->line = rec->line;
    e->from = sender->port;
    e->pid = 0;
    e->uid = -1;
    e->has_endpoint = 0;
    comm[0] = '\0';
    if (vouched && sender->pid > 0) {
        const unsigned known = sender_of(sender);
        e->pid = sender->pid;
        e->uid = (long)sender->uid;
        e->endpoint = sender->stated_id;
        e->has_endpoint = g_sender_cache[known].holds_id;
        (void)snprintf(comm, sizeof comm, "%s", g_sender_cache[known].comm);
    }
    localtime_r(&when, &local);
    strftime(e->stamp, sizeof e->stamp, "%Y-%m-%d %H:%M:%S", &local);
    stamp_receipt(e);
    escape_text(e->func, sizeof e->func, rec->func, strnlen(rec->func, sizeof rec->func));
    escape_text(e->text, sizeof e->text, rec->text, strnlen(rec->text, sizeof rec->text));
    sd_escape(e->sd_func, sizeof e->sd_func, e->func);
    strcpy(e->app, "-"); /* a sender gone before its name was read has none */
    if (comm[0] != '\0')
        escape_text(e->app, sizeof e->app, comm, strlen(comm));
    if (e->pid > 0) {
        for (c = e->app; *c != '\0'; c++) {
            if (*c == ' ' || *c == '[' || *c == ']' || *c == ':')
                *c = '_';
        }
        (void)snprintf(e->procid, sizeof e->procid, "%ld", e->pid);
    } else {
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
    char sender[128];

    if (!g_long_lines) {
        (void)snprintf(out, size, "%s level %u %s():%u %s", e->stamp, e->level, e->func, e->line, e->text);
        return;
    }
    if (name == NULL)
        (void)snprintf(level, sizeof level, "level%u", e->level);
    if (e->pid > 0 && e->has_endpoint)
        (void)snprintf(sender, sizeof sender, "%s[%ld]@%u,uid=%ld", e->app, e->pid, e->endpoint, e->uid);
    else if (e->pid > 0)
        (void)snprintf(sender, sizeof sender, "%s[%ld],uid=%ld", e->app, e->pid, e->uid);
    else
        (void)snprintf(sender, sizeof sender, "port%u", e->from);
    (void)snprintf(out, size, "%s %s %s %s():%u %s", e->received, sender, name != NULL ? name : level, e->func, e->line,
                   e->text);
}

static void print_json(const log_entry *e, const msg_log_rec *rec)
{
    const char *name = level_name(e->level);

    fprintf(buscli_data, "{\"received\":\"%s\",\"time\":\"%s\",\"from\":%u,", e->received, e->stamp, e->from);
    if (e->has_endpoint)
        fprintf(buscli_data, "\"endpoint\":%u,", e->endpoint);
    if (e->pid > 0)
        fprintf(buscli_data, "\"pid\":%ld,\"uid\":%ld,", e->pid, e->uid);
    if (e->pid > 0 && strcmp(e->app, "-") != 0)
        fprintf(buscli_data, "\"process\":\"%s\",", e->app);
    fprintf(buscli_data, "\"level\":%u,\"level_name\":", e->level);
    if (name != NULL)
        fprintf(buscli_data, "\"%s\"", name);
    else
        fputs("null", buscli_data);
    fputs(",\"func\":", buscli_data);
    json_string(buscli_data, rec->func, strnlen(rec->func, sizeof rec->func));
    fprintf(buscli_data, ",\"line\":%u,\"text\":", e->line);
    json_string(buscli_data, rec->text, strnlen(rec->text, sizeof rec->text));
    fputs("}\n", buscli_data);
}

/* After a line went out: a failed write or flush ends the printing, told
 * once, and the collecting goes on. */
static void output_done(int failed)
{
    if (!failed && fflush(buscli_data) == 0)
        return;
    /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
    fprintf(stderr, "buscli: standard output: %s; still collecting\n", strerror(errno));
    g_stdout_lost = 1;
}

static void append_line(const char *line)
{
    if (g_append != NULL && (fprintf(g_append, "%s\n", line) < 0 || fflush(g_append) != 0))
        g_append_failed = 1;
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
    msg_log_rec rec;
    char line[256 + sizeof e.func + sizeof e.text];
    bus_sender sender;
    int vouched;

    if (len != sizeof rec) {
        report_drop(len, from);
        return -1;
    }
    memcpy(&rec, data, sizeof rec);
    g_seen++;
    if (rec.level < g_min_level)
        return 0;
    vouched = bus_current_sender(handler, from, &sender) == 0;
    make_entry(&rec, &sender, vouched, &e);
    format_entry(&e, line, sizeof line);
    if (g_json && !g_stdout_lost) {
        print_json(&e, &rec);
        output_done(0);
    } else if (!g_stdout_lost) {
        output_done(fprintf(buscli_data, "%s\n", line) < 0);
    }
    append_line(line);
    syslog_hand_on(&e);
    return 0;
}

/* Closes the --append file; -1, told on stderr, when a line was lost. */
static int close_append(void)
{
    const int closed = fclose(g_append);

    g_append = NULL;
    if (closed != 0 || g_append_failed) {
        fprintf(stderr, "buscli: %s: write error\n", g_append_path);
        g_append_failed = 0;
        return -1;
    }
    return 0;
}

static void on_hangup(int sig)
{
    (void)sig;
    g_reopen = 1;
}

/* After SIGHUP: the file under the --append name from now on. If it cannot
 * be opened the old one stays, so that no record is lost. */
static void reopen_append(void)
{
    FILE *fresh;

    if (!g_reopen)
        return;
    g_reopen = 0;
    if (g_append == NULL)
        return;
    fresh = fopen(g_append_path, "a");
    if (fresh == NULL) {
        /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
        fprintf(stderr, "buscli: %s: %s; still appending to the old file\n", g_append_path, strerror(errno));
        return;
    }
    (void)close_append(); /* a lost line is told; the new file starts clean */
    g_append = fresh;
}

int buscli_logd(const buscli_options *opt, int argc, char **argv)
{
    struct sigaction sa;
    int status = BUSCLI_OK;

    (void)argv;
    if (argc != 0) {
        fprintf(stderr, "buscli: logd takes no arguments\n");
        return BUSCLI_USAGE;
    }
    g_append_path = opt->append;
    g_long_lines = opt->long_lines;
    g_json = opt->json;
    g_min_level = opt->min_level;
    if ((opt->syslog_path != NULL && syslog_open_local(opt->syslog_path) != 0) ||
        (opt->forward != NULL && syslog_open_remote(opt->forward) != 0))
        return BUSCLI_USAGE;
    if (opt->append != NULL) {
        g_append = fopen(opt->append, "a");
        if (g_append == NULL) {
            /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
            fprintf(stderr, "buscli: %s: %s\n", opt->append, strerror(errno));
            return BUSCLI_FAILED;
        }
    }
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, NULL);
    sa.sa_handler = on_hangup;
    sigaction(SIGHUP, &sa, NULL);
    if (bus_open(MSG_LOG_ID) != 0 || msg_attach_handler(MSG_MID_LOG, on_record) != 0) {
        bus_close();
        if (g_append != NULL)
            (void)close_append();
        return BUSCLI_FAILED;
    }
    fprintf(stderr, "buscli: collecting logs as endpoint %u on mid %u\n", MSG_LOG_ID, MSG_MID_LOG);
    bus_pump_until(&g_seen, opt->count, opt->timeout_ms, reopen_append);
    bus_close();
    tell_untold_drops();
    if (syslog_close() != 0)
        status = BUSCLI_FAILED;
    if (g_append != NULL && close_append() != 0)
        status = BUSCLI_FAILED;
    return status;
}
