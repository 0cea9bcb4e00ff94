/* logd: the log collector, endpoint 5000 on mid 34. */
#include <errno.h>
#include <string.h>
#include <time.h>

#include "buscli.h"

static volatile long g_seen;
static FILE *g_append;
static int g_append_failed; /* a line did not reach the --append file */

/* One record as one line: local time, level, function, line, text. The
 * record comes from another process: its strings are bounded by their
 * fields, whatever bytes they hold. */
static void format_record(const msg_log_rec *rec, char *out, size_t size)
{
    const time_t when = (time_t)rec->time;
    struct tm local;
    char stamp[32];

    localtime_r(&when, &local);
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    /* At worst cut to out: the caller's line has room for every field. */
    (void)snprintf(out, size, "%s level %u %.*s():%u %.*s", stamp, rec->level, (int)strnlen(rec->func, sizeof rec->func),
                   rec->func, rec->line, (int)strnlen(rec->text, sizeof rec->text), rec->text);
}

static int on_record(dms_handler *handler, void *data, uint32_t len, uint32_t from)
{
    msg_log_rec rec;
    char line[sizeof rec + 64];

    (void)handler;
    if (len != sizeof rec) {
        fprintf(stderr, "buscli: dropped a log record of %u bytes from %u\n", len, from);
        return -1;
    }
    memcpy(&rec, data, sizeof rec);
    format_record(&rec, line, sizeof line);
    printf("%s\n", line);
    (void)fflush(stdout); /* a closed stdout has no one to tell */
    if (g_append != NULL && (fprintf(g_append, "%s\n", line) < 0 || fflush(g_append) != 0))
        g_append_failed = 1;
    g_seen++;
    return 0;
}

/* Closes the --append file; -1, told on stderr, when a line was lost. */
static int close_append(const char *path)
{
    const int closed = fclose(g_append);

    g_append = NULL;
    if (closed != 0 || g_append_failed) {
        fprintf(stderr, "buscli: %s: write error\n", path);
        return -1;
    }
    return 0;
}

int buscli_logd(const buscli_options *opt, int argc, char **argv)
{
    (void)argv;
    if (argc != 0) {
        fprintf(stderr, "buscli: logd takes no arguments\n");
        return BUSCLI_USAGE;
    }
    if (opt->append != NULL) {
        g_append = fopen(opt->append, "a");
        if (g_append == NULL) {
            /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
            fprintf(stderr, "buscli: %s: %s\n", opt->append, strerror(errno));
            return BUSCLI_FAILED;
        }
    }
    if (bus_open(MSG_LOG_ID) != 0 || msg_attach_handler(MSG_MID_LOG, on_record) != 0) {
        bus_close();
        if (g_append != NULL)
            (void)close_append(opt->append);
        return BUSCLI_FAILED;
    }
    fprintf(stderr, "buscli: collecting logs as endpoint %u on mid %u\n", MSG_LOG_ID, MSG_MID_LOG);
    bus_pump_until(&g_seen, opt->count, opt->timeout_s);
    bus_close();
    if (g_append != NULL && close_append(opt->append) != 0)
        return BUSCLI_FAILED;
    return BUSCLI_OK;
}
