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
#include "store.h"

static volatile long g_seen;
static volatile sig_atomic_t g_reopen;
static long g_count;
static int g_long_lines;
static int g_json;
static uint32_t g_min_level;
static sink g_out; /* standard output */

/* What waits for a slow reader of standard output (a paused pager). */
#define OUT_QUEUE_BYTES ((size_t)64 * 1024)
/* At the end, how long the outputs may take to deliver what waits. */
#define DRAIN_MS 2000u

static uint64_t now_ms(void)
{
    return ostk_get_us() / 1000u;
}

static uint64_t wall_ms(void)
{
    struct timeval tv;

    gettimeofday(&tv, NULL);
    return (uint64_t)tv.tv_sec * 1000u + (uint64_t)tv.tv_usec / 1000u;
}

static store g_store;
static int g_store_open;

/* The store where --store says, else the default one; --store-size 0
 * keeps none. Without --store a store that cannot be opened is told and
 * the collecting goes on without it. */
static int open_store(const buscli_options *opt)
{
    const size_t size = opt->store_size < 0 ? STORE_DEFAULT_SIZE : (size_t)opt->store_size;
    char path[4096];

    if (size == 0)
        return 0;
    if (opt->store != NULL)
        (void)snprintf(path, sizeof path, "%s", opt->store);
    else
        store_default_path(path, sizeof path);
    if (store_open_writer(&g_store, path, size) != 0) {
        if (opt->store != NULL)
            return -1;
        fprintf(stderr, "buscli: collecting without a store\n");
        return 0;
    }
    g_store_open = 1;
    return 0;
}

/* The record as standard output and --append show it, into line; its
 * length (cut to size). */
static size_t render(const log_entry *e, char *line, size_t size)
{
    FILE *out;
    long n;

    if (!g_json) {
        log_entry_line(e, g_long_lines ? LOG_LINE_LONG : LOG_LINE_PLAIN, line, size - 1);
        n = (long)strlen(line);
        line[n++] = '\n';
        line[n] = '\0';
        return (size_t)n;
    }
    out = fmemopen(line, size, "w");
    if (out == NULL)
        return 0;
    log_entry_json(out, e);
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
    bus_sender heard;
    int vouched;
    log_sender sender;
    uint64_t received_ms;
    size_t n;

    if (len != sizeof rec) {
        report_drop(len, from);
        return -1;
    }
    memcpy(&rec, data, sizeof rec);
    if (g_count > 0 && g_seen >= g_count)
        return 0;
    /* The store keeps every record; its readers filter for themselves. */
    vouched = bus_current_sender(handler, from, &heard) == 0;
    record_sender(&heard, vouched, &sender);
    received_ms = wall_ms();
    if (g_store_open) {
        log_entry_fill(&e, &rec, &sender, received_ms);
        store_append(&g_store, &e);
    }
    if (rec.level < g_min_level)
        return 0;
    g_seen++;
    log_entry_fill(&e, &rec, &sender, received_ms);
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
    short revents = 0;

    if (out_slot >= 0 && p[out_slot].fd == g_out.fd)
        revents = p[out_slot].revents;

    sink_service(&g_out, revents, now);
    syslog_service(&p[first_syslog], now);
}

/* Waits on the bus and on every output at once, until --count records,
 * --timeout or a signal. */
static void collect(uint64_t timeout_ms)
{
    const uint64_t end = now_ms() + timeout_ms;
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
        if ((g_count > 0 && g_seen >= g_count) || (timeout_ms > 0 && now >= end))
            return;
        if (timeout_ms > 0 && end - now < (uint64_t)wait)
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
    if (open_store(opt) != 0) {
        (void)append_close();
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
        if (g_store_open)
            store_close(&g_store);
        return BUSCLI_FAILED;
    }
    fprintf(stderr, "buscli: collecting logs as endpoint %u on mid %u\n", MSG_LOG_ID, MSG_MID_LOG);
    collect(opt->timeout_ms);
    bus_close();
    tell_untold_drops();
    drain();
    (void)sink_finish(&g_out, now_ms());
    if (syslog_close(now_ms()) != 0)
        status = BUSCLI_FAILED;
    if (append_close() != 0)
        status = BUSCLI_FAILED;
    if (g_store_open)
        store_close(&g_store);
    g_store_open = 0;
    return status;
}
