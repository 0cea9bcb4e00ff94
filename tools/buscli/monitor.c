/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* monitor [MID...]: every datagram sent on the bus, unicast and multicast
 * and log records, in the order sent, with whether a unicast was
 * delivered: time, sender, addressee, mid, length, payload. Filters by mid,
 * --from and --to; --pcap writes a capture (- for standard output). */
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <corekit/clock/clock.h>

#include "buscli.h"
#include "monitor.h"
#include "pcap.h"
#include "services.h"

/* How often a growing count of lost copies is told. */
#define MONITOR_REPORT_US 1000000u

static volatile sig_atomic_t g_stop;

static void on_signal(int sig)
{
    (void)sig;
    g_stop = 1;
}

typedef struct monitor {
    const buscli_options *opt;
    uint32_t mids[64];
    int mid_count;
    FILE *pcap;      /* null without --pcap */
    int text;        /* lines or JSON on the data stream (not with --pcap -) */
    int write_error; /* the capture or the data stream failed */
    long shown;
    int64_t wall_minus_mono_ns; /* turns the senders' monotonic times into wall time */
    monitor_tap tap;
    monitor_queue queue;
    uint64_t told_dropped;
    uint64_t told_refused;
    uint64_t told_forged;
    uint64_t next_report_us;
} monitor;

static int wanted(const monitor *m, const dms_msg_hdr *hdr, const dms_tap_hdr *tap)
{
    int i;

    if (m->opt->from != 0 && hdr->src_id != m->opt->from)
        return 0;
    if (m->opt->to != 0 && tap->dst_port != m->opt->to)
        return 0;
    if (m->mid_count == 0)
        return 1;
    for (i = 0; i < m->mid_count; i++) {
        if (m->mids[i] == hdr->mid)
            return 1;
    }
    return 0;
}

static struct timeval wall_time(const monitor *m, uint64_t mono_ns)
{
    const int64_t ns = (int64_t)mono_ns + m->wall_minus_mono_ns;
    struct timeval tv;

    tv.tv_sec = (time_t)(ns / 1000000000);
    tv.tv_usec = (suseconds_t)((ns % 1000000000) / 1000);
    return tv;
}

static void format_wall(char *out, size_t size, struct timeval tv)
{
    struct tm local;
    char stamp[32];
    const time_t seconds = tv.tv_sec;

    localtime_r(&seconds, &local);
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    (void)snprintf(out, size, "%s.%03ld", stamp, (long)(tv.tv_usec / 1000));
}

static void show_json(const tap_record *rec, const dms_msg_hdr *hdr, const uint8_t *payload, uint32_t len, int known,
                      const char *when)
{
    const dms_tap_hdr *tap = &rec->hdr;
    uint32_t i;

    fprintf(buscli_data,
            "{\"time\":\"%s\",\"from\":%u,\"port\":%u,\"to\":%u,\"groups\":%u,\"mid\":%u,\"len\":%u,\"pid\":%u,"
            "\"uid\":%u",
            when, hdr->src_id, tap->src_port, tap->dst_port, tap->dst_groups, hdr->mid, len, rec->pid, rec->uid);
    /* Only a unicast's outcome says whether it reached the addressee. */
    if (tap->dst_groups == 0 && known) {
        fprintf(buscli_data, ",\"delivered\":%s", tap->result == 0 ? "true" : "false");
        if (tap->result != 0) {
            const char *name = errno_name(tap->result);
            fprintf(buscli_data, ",\"errno\":%d", tap->result);
            if (name != NULL)
                fprintf(buscli_data, ",\"error\":\"%s\"", name);
        }
    }
    fputs(",\"hex\":\"", buscli_data);
    for (i = 0; i < len; i++)
        fprintf(buscli_data, "%02x", payload[i]);
    fputc('"', buscli_data);
    if (len > 0 && is_text(payload, len)) {
        fputs(",\"text\":", buscli_data);
        json_string(buscli_data, (const char *)payload, payload[len - 1] == 0 ? len - 1 : len);
    }
    decode_append(buscli_data, hdr->src_id, tap->dst_port, hdr->mid, payload, len, 1);
    fputs("}\n", buscli_data);
}

static void show_text(const tap_record *rec, const dms_msg_hdr *hdr, const uint8_t *payload, uint32_t len, int known,
                      const char *when)
{
    const dms_tap_hdr *tap = &rec->hdr;
    char to[24];

    if (tap->dst_groups != 0)
        (void)snprintf(to, sizeof to, "groups 0x%x", tap->dst_groups);
    else
        (void)snprintf(to, sizeof to, "%u", tap->dst_port);
    fprintf(buscli_data, "%s from %u to %s mid %u len %u ", when, hdr->src_id, to, hdr->mid, len);
    print_payload(buscli_data, payload, len);
    decode_append(buscli_data, hdr->src_id, tap->dst_port, hdr->mid, payload, len, 0);
    if (tap->dst_groups == 0 && !known) {
        fputs(" [delivery unknown]", buscli_data);
    } else if (tap->dst_groups == 0 && tap->result != 0) {
        char reason[64];
        const char *name = errno_name(tap->result);
        /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
        (void)snprintf(reason, sizeof reason, "%s", strerror(tap->result));
        fprintf(buscli_data, " [not delivered: %s%s%s]", name ? name : "", name ? ", " : "", reason);
    }
    fputc('\n', buscli_data);
}

static void emit(void *ctx, tap_record *rec, int known)
{
    monitor *m = ctx;
    const uint8_t *msg = rec->dgram + DMS_NL_HDR_LEN;
    const struct timeval tv = wall_time(m, rec->hdr.time_ns);
    dms_msg_hdr hdr;
    char when[40];
    uint32_t len;

    if (m->opt->count != 0 && m->shown >= m->opt->count)
        return;
    memcpy(&hdr, msg, sizeof hdr);
    len = hdr.msg_len;
    if (DMS_NL_HDR_LEN + sizeof hdr + len > rec->hdr.len)
        len = rec->hdr.len - DMS_NL_HDR_LEN - (uint32_t)sizeof hdr; /* show what is there */
    if (!wanted(m, &hdr, &rec->hdr))
        return;
    if (m->pcap != NULL)
        pcap_write_at(m->pcap, tv, rec->dgram, rec->hdr.len);
    if (m->text) {
        format_wall(when, sizeof when, tv);
        if (m->opt->json)
            show_json(rec, &hdr, msg + sizeof hdr, len, known, when);
        else
            show_text(rec, &hdr, msg + sizeof hdr, len, known, when);
    }
    if (fflush(buscli_data) != 0 || (m->pcap != NULL && ferror(m->pcap)))
        m->write_error = 1;
    m->shown++;
}

static void take(void *ctx, tap_record *rec)
{
    monitor *m = ctx;

    queue_take(&m->queue, rec, emit, m);
}

/* Losses, refusals and forgeries as they grow, at most once a second. */
static void report(monitor *m, int last)
{
    const uint64_t now = ostk_get_us();
    const uint64_t dropped = tap_dropped(&m->tap);

    if (!last && now < m->next_report_us)
        return;
    m->next_report_us = now + MONITOR_REPORT_US;
    if (dropped != m->told_dropped) {
        fprintf(stderr, "buscli: %llu copies dropped: this monitor fell behind\n", (unsigned long long)dropped);
        m->told_dropped = dropped;
    }
    if (m->tap.refused != m->told_refused) {
        fprintf(stderr, "buscli: %llu senders refused (another user's, or more than %d)\n",
                (unsigned long long)m->tap.refused, MONITOR_MAX_SENDERS);
        m->told_refused = m->tap.refused;
    }
    if (m->tap.forged != m->told_forged) {
        fprintf(stderr, "buscli: %llu records refused: not in the tap's form or not from their sender\n",
                (unsigned long long)m->tap.forged);
        m->told_forged = m->tap.forged;
    }
}

static int run(monitor *m)
{
    const uint64_t end = ostk_get_us() / 1000 + m->opt->timeout_ms;

    while (!g_stop && !m->write_error && (m->opt->count == 0 || m->shown < m->opt->count)) {
        int i;
        if (m->opt->timeout_ms > 0 && ostk_get_us() / 1000 >= end)
            break;
        for (i = 0; i < m->tap.nfds; i++)
            m->tap.fds[i].revents = 0;
        if (poll(m->tap.fds, (nfds_t)m->tap.nfds, m->queue.count > 0 ? 5 : 100) > 0 &&
            tap_read(&m->tap, take, m) != 0) {
            /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
            fprintf(stderr, "buscli: reading the bus tap: %s\n", strerror(errno));
            return BUSCLI_FAILED;
        }
        queue_release(&m->queue, 0, emit, m);
        report(m, 0);
    }
    queue_release(&m->queue, 1, emit, m);
    return BUSCLI_OK;
}

static void start_clock(monitor *m)
{
    struct timespec mono;
    struct timespec wall;

    clock_gettime(CLOCK_MONOTONIC, &mono);
    clock_gettime(CLOCK_REALTIME, &wall);
    m->wall_minus_mono_ns = ((int64_t)wall.tv_sec - (int64_t)mono.tv_sec) * 1000000000 +
                            ((int64_t)wall.tv_nsec - (int64_t)mono.tv_nsec);
}

int buscli_monitor(const buscli_options *opt, int argc, char **argv)
{
    static monitor m;
    /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
    const char *router = getenv("BUSLINE_ROUTER");
    const int to_stdout = opt->pcap != NULL && strcmp(opt->pcap, "-") == 0;
    struct sigaction sa;
    int status;
    int i;

    m.opt = opt;
    if (argc > (int)(sizeof m.mids / sizeof m.mids[0])) {
        fprintf(stderr, "buscli: monitor takes at most %u MIDs\n", (unsigned)(sizeof m.mids / sizeof m.mids[0]));
        return BUSCLI_USAGE;
    }
    for (i = 0; i < argc; i++) {
        if (parse_u32(argv[i], "MID", &m.mids[i]) != 0)
            return BUSCLI_USAGE;
    }
    m.mid_count = argc;
    m.text = !to_stdout;
    m.tap.kernel = router == NULL || strcmp(router, "host") != 0;
    if (opt->pcap != NULL && pcap_open(opt->pcap, to_stdout ? buscli_data : NULL, &m.pcap) != 0)
        return BUSCLI_FAILED;
    if (tap_open(&m.tap) != 0) {
        if (m.pcap != NULL && !to_stdout)
            (void)fclose(m.pcap);
        return BUSCLI_FAILED;
    }
    start_clock(&m);
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGTERM, &sa, NULL);
    (void)signal(SIGPIPE, SIG_IGN);
    if (m.tap.kernel)
        fprintf(stderr, "buscli: monitoring the bus (kernel router)\n");
    else
        fprintf(stderr, "buscli: monitoring the bus of this user\n");
    status = run(&m);
    tap_close(&m.tap);
    report(&m, 1);
    if (m.pcap != NULL && (to_stdout ? fflush(m.pcap) : fclose(m.pcap)) != 0)
        m.write_error = 1;
    if (m.write_error) {
        fprintf(stderr, "buscli: %s: write error\n", opt->pcap != NULL ? opt->pcap : "standard output");
        return BUSCLI_FAILED;
    }
    return status;
}
