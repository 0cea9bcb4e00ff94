/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* log [TEXT]: pushes log records to the log collector, as a service's
 * msg_push_log does, with the function name and level given: TEXT as one
 * record, or each line of standard input as one. */
#include <string.h>
#include <time.h>

#include <sys/prctl.h>

#include <corekit/clock/clock.h>

#include "buscli.h"

/* What a record holds: 158 bytes of text, 31 of the function name. */
#define LOG_TEXT_MAX (sizeof(((msg_log_rec *)0)->text) - 2)
#define LOG_FUNC_MAX (sizeof(((msg_log_rec *)0)->func) - 1)
/* A process name holds 15 bytes. */
#define LOG_TAG_MAX 15u

static int collector_listens(void)
{
    bus_peer *peers;
    size_t n;
    size_t i;
    uint32_t m;
    int found = 0;

    if (bus_peers(&peers, &n) != 0)
        return 0;
    for (i = 0; i < n && !found; i++) {
        for (m = 0; m < peers[i].mid_num && !found; m++)
            found = peers[i].mids[m] == MSG_MID_LOG;
    }
    bus_peers_free(peers, n);
    return found;
}

static volatile long g_collector_seen;

static void look_for_collector(void)
{
    g_collector_seen = collector_listens();
}

static int push(const buscli_options *opt, const char *text)
{
    if (strlen(text) > LOG_TEXT_MAX)
        fprintf(stderr, "buscli: text cut to %u bytes\n", (unsigned)LOG_TEXT_MAX);
    if (msg_push_log(opt->level, opt->func, (uint32_t)opt->line, "%s", text) != 0) {
        fprintf(stderr, "buscli: the record was not sent\n");
        return -1;
    }
    return 0;
}

/* How long a line of standard input may wait for room at the collector. */
#define LINE_WAIT_US 2000000u

/* A line of standard input: a pipe into buscli is faster than any
 * collector, and msg_push_log never waits (a service must not), so a line
 * the collector's queue cannot take now is sent again a little later, up
 * to LINE_WAIT_US, from the endpoint's own socket. */
static int push_waiting(const buscli_options *opt, const char *text)
{
    const uint64_t end = ostk_get_us() + LINE_WAIT_US;
    msg_log_rec rec;

    if (strlen(text) > LOG_TEXT_MAX)
        fprintf(stderr, "buscli: text cut to %u bytes\n", (unsigned)LOG_TEXT_MAX);
    memset(&rec, 0, sizeof rec);
    rec.level = opt->level;
    rec.line = (uint32_t)opt->line;
    rec.time = (int32_t)time(NULL);
    memcpy(rec.func, opt->func, strnlen(opt->func, LOG_FUNC_MAX));
    memcpy(rec.text, text, strnlen(text, LOG_TEXT_MAX));
    while (msg_sendto(MSG_MID_LOG, &rec, sizeof rec, MSG_LOG_ID) != 0) {
        const struct timespec pause = {0, 2000000L};
        if (ostk_get_us() >= end) {
            fprintf(stderr, "buscli: the record was not sent\n");
            return -1;
        }
        (void)nanosleep(&pause, NULL);
    }
    return 0;
}

static int push_lines(const buscli_options *opt)
{
    char line[4096];

    while (fgets(line, sizeof line, stdin) != NULL) {
        const size_t n = strcspn(line, "\n");
        if (line[n] != '\n' && !feof(stdin)) {
            int c;
            /* The rest of an over-long line would be cut anyway. */
            while ((c = getchar()) != EOF && c != '\n')
                ;
        }
        line[n] = '\0';
        if (push_waiting(opt, line) != 0)
            return -1;
    }
    return 0;
}

int buscli_log(const buscli_options *opt, int argc, char **argv)
{
    int rc;

    if (argc > 1) {
        fprintf(stderr, "buscli: log takes one TEXT (or reads lines from standard input)\n");
        return BUSCLI_USAGE;
    }
    if (strlen(opt->func) > LOG_FUNC_MAX)
        fprintf(stderr, "buscli: function name cut to %u bytes\n", (unsigned)LOG_FUNC_MAX);
    /* The collector names a record's sender by its process name, so the
     * tag is that name, as logger -t gives it. */
    if (opt->tag != NULL) {
        if (strlen(opt->tag) > LOG_TAG_MAX)
            fprintf(stderr, "buscli: tag cut to %u bytes\n", (unsigned)LOG_TAG_MAX);
        if (prctl(PR_SET_NAME, opt->tag, 0, 0, 0) != 0)
            fprintf(stderr, "buscli: cannot take the tag as the process name\n");
    }
    if (bus_open(opt->id) != 0)
        return BUSCLI_FAILED;
    /* The record goes out only once the collector's advertisement says it
     * listens to the log mid; without one the library drops it unsaid. So
     * the bus is read until the collector answered, --wait at most. */
    if (opt->wait_ms > 0)
        bus_pump_until(&g_collector_seen, 1, (uint64_t)opt->wait_ms, look_for_collector);
    if (!collector_listens()) {
        fprintf(stderr, "buscli: no log collector on the bus (endpoint %u on mid %u)\n", MSG_LOG_ID, MSG_MID_LOG);
        bus_close();
        return BUSCLI_FAILED;
    }
    rc = argc == 1 ? push(opt, argv[0]) : push_lines(opt);
    bus_close();
    return rc == 0 ? BUSCLI_OK : BUSCLI_FAILED;
}
