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

#include "buscli.h"

static volatile long g_seen;
static volatile sig_atomic_t g_reopen;
static FILE *g_append;
static const char *g_append_path;
static int g_append_failed; /* a line did not reach the --append file */
static int g_stdout_lost;   /* standard output failed: the rest goes to --append only */

/* Room for each field of a record with every byte escaped. */
#define ESCAPED(field) (sizeof(field) * 4 + 1)

/* One record as one line: local time, level, function, line, text. The
 * strings are bounded by their fields, whatever bytes they hold. */
static void format_record(const msg_log_rec *rec, char *out, size_t size)
{
    const time_t when = (time_t)rec->time;
    char func[ESCAPED(rec->func)];
    char text[ESCAPED(rec->text)];
    struct tm local;
    char stamp[32];

    localtime_r(&when, &local);
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    escape_text(func, sizeof func, rec->func, strnlen(rec->func, sizeof rec->func));
    escape_text(text, sizeof text, rec->text, strnlen(rec->text, sizeof rec->text));
    /* At worst cut to out: the caller's line has room for every field. */
    (void)snprintf(out, size, "%s level %u %s():%u %s", stamp, rec->level, func, rec->line, text);
}

static void print_line(const char *line)
{
    if (g_stdout_lost)
        return;
    if (fprintf(buscli_data, "%s\n", line) < 0 || fflush(buscli_data) != 0) {
        /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
        fprintf(stderr, "buscli: standard output: %s; still collecting\n", strerror(errno));
        g_stdout_lost = 1;
    }
}

static void append_line(const char *line)
{
    if (g_append != NULL && (fprintf(g_append, "%s\n", line) < 0 || fflush(g_append) != 0))
        g_append_failed = 1;
}

static int on_record(dms_handler *handler, void *data, uint32_t len, uint32_t from)
{
    msg_log_rec rec;
    char line[64 + ESCAPED(rec.func) + ESCAPED(rec.text)];

    (void)handler;
    if (len != sizeof rec) {
        fprintf(stderr, "buscli: dropped a log record of %u bytes from %u (a record has %u)\n", len, from,
                (unsigned)sizeof rec);
        return -1;
    }
    memcpy(&rec, data, sizeof rec);
    format_record(&rec, line, sizeof line);
    print_line(line);
    append_line(line);
    g_seen++;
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

    (void)argv;
    if (argc != 0) {
        fprintf(stderr, "buscli: logd takes no arguments\n");
        return BUSCLI_USAGE;
    }
    g_append_path = opt->append;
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
    bus_pump_until(&g_seen, opt->count, (uint64_t)opt->timeout * 1000, reopen_append);
    bus_close();
    if (g_append != NULL && close_append() != 0)
        return BUSCLI_FAILED;
    return BUSCLI_OK;
}
