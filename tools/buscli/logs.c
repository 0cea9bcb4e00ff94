/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* logs: the collector's store read beside it, as journalctl reads the
 * journal: filtered by time, level, sender and text, and followed with -f.
 * The reader only maps the store: it never holds up the collector, and a
 * record the collector overwrote while it was read is skipped and
 * counted. */
#include <errno.h>
#include <poll.h>
#include <regex.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>

#include <corekit/clock/clock.h>

#include "log_entry.h"
#include "store.h"

static volatile sig_atomic_t g_stop;

static void on_stop(int sig)
{
    (void)sig;
    g_stop = 1;
}

typedef struct logs_filter {
    const buscli_options *opt;
    regex_t grep;
    int has_grep;
} logs_filter;

static int matches(const logs_filter *f, const log_entry *e)
{
    const buscli_options *opt = f->opt;

    if ((opt->since_set && (int64_t)e->received_ms < opt->since_ms) ||
        (opt->until_set && (int64_t)e->received_ms > opt->until_ms))
        return 0;
    if (opt->level_set && e->level < opt->level)
        return 0;
    if (opt->from_name != NULL && strcmp(e->sender.comm, opt->from_name) != 0)
        return 0;
    if (opt->from_name == NULL && opt->from != 0 && e->sender.id != opt->from)
        return 0;
    return !f->has_grep || regexec(&f->grep, e->text, 0, NULL, 0) == 0;
}

static void entry_of(const store_slot *slot, log_entry *e)
{
    log_sender sender;

    memset(&sender, 0, sizeof sender);
    sender.id = slot->sender_id;
    sender.port = slot->port;
    sender.pid = slot->pid;
    sender.uid = slot->uid;
    sender.holds_id = (slot->flags & STORE_HOLDS_ID) != 0;
    memcpy(sender.comm, slot->comm, strnlen(slot->comm, sizeof slot->comm));
    log_entry_fill(e, &slot->rec, &sender, (uint64_t)slot->received_hi << 32 | slot->received_lo);
}

/* Records from *next up to the store's next one; *next moves on. Returns
 * -1 when standard output failed. */
static int print_from(const store *st, const logs_filter *f, uint32_t *next)
{
    static log_entry e;
    const uint32_t end = store_next_seq(st);
    const uint32_t slots = st->mask + 1;
    unsigned long overwritten = 0;
    store_slot slot;
    char line[1024];

    if (end - *next > slots) {
        overwritten += end - *next - slots;
        *next = end - slots;
    }
    for (; *next != end; (*next)++) {
        if (*next == 0)
            continue;
        if (!store_read(st, *next, &slot)) {
            overwritten++;
            continue;
        }
        entry_of(&slot, &e);
        if (!matches(f, &e))
            continue;
        if (f->opt->json) {
            log_entry_json(buscli_data, &e);
        } else {
            log_entry_line(&e, LOG_LINE_ZONED, line, sizeof line);
            fprintf(buscli_data, "%s\n", line);
        }
    }
    if (overwritten > 0 && f->opt->follow)
        fprintf(stderr, "buscli: %lu records overwritten before they were read\n", overwritten);
    return fflush(buscli_data) == 0 ? 0 : -1;
}

/* The collector made a fresh store (another size, or a damaged one): the
 * file under the name is another. */
static int replaced(const store *st)
{
    struct stat now;
    struct stat mine;

    return stat(st->path, &now) == 0 && fstat(st->fd, &mine) == 0 &&
           (now.st_ino != mine.st_ino || now.st_dev != mine.st_dev);
}

static int follow(store *st, const logs_filter *f, uint32_t next)
{
    struct sigaction sa;

    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop;
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGTERM, &sa, NULL);
    while (!g_stop) {
        (void)poll(NULL, 0, 200);
        if (replaced(st)) {
            char path[sizeof st->path];
            memcpy(path, st->path, sizeof path);
            store_close(st);
            if (store_open_reader(st, path) != 0)
                return BUSCLI_FAILED;
            next = 1;
        }
        if (print_from(st, f, &next) != 0)
            return BUSCLI_FAILED;
    }
    return BUSCLI_OK;
}

int buscli_logs(const buscli_options *opt, int argc, char **argv)
{
    logs_filter f;
    store st;
    char path[4096];
    uint32_t next;
    int status;

    (void)argv;
    if (argc != 0) {
        fprintf(stderr, "buscli: logs takes no arguments\n");
        return BUSCLI_USAGE;
    }
    memset(&f, 0, sizeof f);
    f.opt = opt;
    if (opt->grep != NULL) {
        /* journalctl's rule: a pattern without capitals ignores case. */
        const char *c;
        int icase = REG_ICASE;
        int rc;
        for (c = opt->grep; *c != '\0'; c++) {
            if (*c >= 'A' && *c <= 'Z')
                icase = 0;
        }
        rc = regcomp(&f.grep, opt->grep, REG_EXTENDED | REG_NOSUB | icase);
        if (rc != 0) {
            char why[128];
            (void)regerror(rc, &f.grep, why, sizeof why);
            fprintf(stderr, "buscli: --grep '%s': %s\n", opt->grep, why);
            return BUSCLI_USAGE;
        }
        f.has_grep = 1;
    }
    if (opt->store != NULL)
        (void)snprintf(path, sizeof path, "%s", opt->store);
    else
        store_default_path(path, sizeof path);
    if (store_open_reader(&st, path) != 0) {
        status = BUSCLI_FAILED;
    } else {
        const uint32_t end = store_next_seq(&st);
        next = end <= st.mask + 1 ? 1 : end - (st.mask + 1);
        status = print_from(&st, &f, &next) == 0 ? BUSCLI_OK : BUSCLI_FAILED;
        if (status == BUSCLI_OK && opt->follow)
            status = follow(&st, &f, next);
        store_close(&st);
    }
    if (f.has_grep)
        regfree(&f.grep);
    return status;
}
