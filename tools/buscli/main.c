/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/*
 * buscli: the message bus from the shell.
 *
 * Options may stand before or after the command and its arguments; "--"
 * ends them, and an argument that starts with a digit after the dash is a
 * (negative) number, not an option. Every argument is checked before the
 * bus is touched: a usage error exits 2, a failure 1 with its reason.
 */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include "buscli.h"
#include "commands.h"

/* Turns argv into one cli record and acts on it. The default values are set first, then
   parse_command_line sorts argv into options and words, and each option's value goes through a
   small parser into the record. A parser that returns nonzero stops the run before any command
   starts. The command word is looked up ahead of the options because it decides what -f means.
   dispatch then answers the purely informative requests itself or hands the record to run_command. */
static int parse_count(const char *text, const char *what, long *value)
{
    uint32_t v;
    if (parse_u32(text, what, &v) != 0 || v > 0x7fffffffu)
        return -1;
    *value = (long)v;
    return 0;
}

/* A size in bytes, K or M after the number. */
static int parse_size(const char *text, long *value)
{
    char number[24];
    const size_t n = strlen(text);
    /* The empty text has no last character to look at, so its unit is 0. */
    const int unit = n > 0 ? (unsigned char)text[n - 1] : 0;
    const int scaled = unit == 'K' || unit == 'k' || unit == 'M' || unit == 'm';
    uint32_t v;

    if (n == 0 || n >= sizeof number)
        return parse_u32(text, "SIZE", &v);
    /* At most 23 characters get here, so n + 1 takes the terminator along and still fits in
       number. */
    memcpy(number, text, n + 1);
    /* The suffix is cut off before parsing: "64K" leaves "64", which becomes 64 * 1024 = 65536
       below. */
    if (scaled)
        number[n - 1] = '\0';
    if (parse_u32(number, "SIZE", &v) != 0)
        return -1;
    *value = (long)v * (unit == 'K' || unit == 'k' ? 1024L : unit == 'M' || unit == 'm' ? 1024L * 1024L : 1L);
    /* The limit itself is allowed: 256M passes, 257M is refused. */
    if (*value > 256L * 1024L * 1024L) {
        fprintf(stderr, "buscli: SIZE %s is over 256M\n", text);
        return -1;
    }
    return 0;
}

static int parse_time(const char *text, const char *what, int64_t *value)
{
    struct timeval tv;

    /* Relative times count from the wall clock in milliseconds since the epoch: 5 s and 250000 us
       make 5250. */
    gettimeofday(&tv, NULL);
    if (parse_when(text, (uint64_t)tv.tv_sec * 1000u + (uint64_t)tv.tv_usec / 1000u, value) == 0)
        return 0;
    fprintf(stderr, "buscli: %s takes -1h, -30min, 10:00, 2027-01-03 10:00:00, ISO 8601, today, @SECONDS, not '%s'\n",
            what, text);
    return -1;
}

/* Applies one option's value. Returns -1 on a bad value (told on stderr). */
static int apply_option(const option_def *def, const char *value, cli *c)
{
    buscli_options *opt = &c->opt;
    long number;

    switch (def->key) {
    case 'i':
        if (parse_nonzero(value, "ID", &opt->id) != 0)
            return -1;
        return 0;
    case 'w':
        if (parse_count(value, "MS", &number) != 0)
            return -1;
        opt->wait_ms = (int)number;
        return 0;
    case 'c':
        return parse_count(value, "N", &opt->count);
    case 't':
        return parse_timeout(value, opt);
    case 'X':
        opt->strict = 1;
        return 0;
    case 'M':
        return parse_mid(value, &opt->wait_mid);
    case 'v':
        c->verbose = 1;
        return 0;
    case 'a':
        /* Text values are kept as pointers into argv, which lives as long as the process, so
           nothing is copied or freed. */
        opt->append = value;
        return 0;
    case 'l':
        /* The level has a default, so this flag is what tells logs that a level was asked for;
           without it logs does not filter by level. */
        opt->level_set = 1;
        return parse_level(value, &opt->level);
    case 'm':
        return parse_level(value, &opt->min_level);
    case 'L':
        opt->long_lines = 1;
        return 0;
    case 's':
        /* A path given by the other syslog option stays, whichever of the two comes first. */
        if (opt->syslog_path == NULL)
            opt->syslog_path = "/dev/log";
        return 0;
    case 'S':
        opt->syslog_path = value;
        return 0;
    case 'F':
        opt->forward = value;
        return 0;
    case 'P':
        opt->pcap = value;
        return 0;
    case 'o':
        /* The first character decides: a digit means an ID and has to parse as a number, anything
           else is taken as a name. */
        if (!isdigit((unsigned char)value[0])) {
            opt->from_name = value; /* logs: a process name */
            return 0;
        }
        return parse_u32(value, "ID", &opt->from);
    case 'O':
        opt->store = value;
        return 0;
    case 'Z':
        return parse_size(value, &opt->store_size);
    case 'y':
        opt->follow = 1;
        return 0;
    case 'Y':
        opt->since_set = 1;
        return parse_time(value, "--since", &opt->since_ms);
    case 'U':
        opt->until_set = 1;
        return parse_time(value, "--until", &opt->until_ms);
    case 'g':
        opt->grep = value;
        return 0;
    case 'G':
        opt->tag = value;
        return 0;
    case 'T':
        return parse_u32(value, "ID", &opt->to);
    case 'N':
        c->level_names = 1;
        return 0;
    case 'f':
        opt->func = value;
        return 0;
    case 'n':
        return parse_count(value, "N", &opt->line);
    case 'r':
        return parse_mid(value, &opt->reply);
    case 'R':
        if (strcmp(value, "host") != 0 && strcmp(value, "kernel") != 0) {
            fprintf(stderr, "buscli: --router takes host or kernel, not '%s'\n", value);
            return -1;
        }
        c->router = value;
        return 0;
    case 'j':
        opt->json = 1;
        return 0;
    case 'q':
        c->quiet = 1;
        return 0;
    case 'h':
        c->help = 1;
        return 0;
    case 'V':
        c->version = 1;
        return 0;
    default:
        return -1;
    }
}

static const option_def *find_long(const char *name, size_t len)
{
    const option_def *def;

    for (def = buscli_option_defs; def->name != NULL; def++) {
        /* The name need not end at len, as in "--follow=x", so the length is compared first. That
           also rules out abbreviations: "foll" has 4 characters, "follow" 6. */
        if (strlen(def->name) == len && strncmp(def->name, name, len) == 0)
            return def;
    }
    return NULL;
}

/* logs -f follows, as journalctl -f: for that command -f is --follow, not
 * --func. */
static int g_logs_command;

static const option_def *find_short(char key)
{
    const option_def *def;

    /* This has to come before the table scan, which would find the table's own entry for 'f'. */
    if (key == 'f' && g_logs_command)
        return find_long("follow", strlen("follow"));
    for (def = buscli_option_defs; def->name != NULL; def++) {
        /* An entry with short_name 0 can be reached by its long name only. */
        if (def->short_name != 0 && def->short_name == key)
            return def;
    }
    return NULL;
}

/* One option at argv[*i]; takes its value from the next argument when it
 * has none of its own. */
static int parse_option(int argc, char **argv, int *i, cli *c)
{
    const char *arg = argv[*i];
    const option_def *def;
    const char *value = NULL;

    if (arg[1] == '-') {
        const char *eq = strchr(arg + 2, '=');
        /* In "--since=-1h" the '=' is at offset 7, so the name is 7 - 2 = 5 characters long. */
        def = find_long(arg + 2, eq != NULL ? (size_t)(eq - arg - 2) : strlen(arg + 2));
        if (eq != NULL)
            value = eq + 1;
    } else {
        def = find_short(arg[1]);
        /* Whatever follows the letter is its value, so short flags cannot be bundled behind one
           dash. */
        if (arg[2] != '\0')
            value = arg + 2;
    }
    if (def == NULL || (def->value == NULL && value != NULL)) {
        fprintf(stderr, "buscli: unknown option '%s'\n", arg);
        return -1;
    }
    if (def->value != NULL && value == NULL) {
        if (*i + 1 >= argc) {
            fprintf(stderr, "buscli: option '%s' needs %s\n", arg, def->value);
            return -1;
        }
        /* The next argument is taken whatever it looks like, even with a leading dash. Moving *i
           on keeps the caller's loop from reading it again. */
        value = argv[++*i];
    }
    c->given |= def->bit;
    /* The bit is the option's position in the table, so entry 3 sets 8; the table must stay within
       64 entries. */
    c->given_defs |= 1ull << (def - buscli_option_defs);
    return apply_option(def, value, c);
}

static int is_option(const char *arg)
{
    /* A lone "-" and numbers such as "-5" are words. "--" would count as an option here, so
       callers test for it first. */
    return arg[0] == '-' && arg[1] != '\0' && !isdigit((unsigned char)arg[1]);
}

/* The command word, found before the options are read: the first word
 * that is neither an option nor an option's value. */
static const char *peek_command(int argc, char **argv)
{
    int i;

    for (i = 1; i < argc; i++) {
        const char *arg = argv[i];
        const option_def *def;
        if (strcmp(arg, "--") == 0)
            return i + 1 < argc ? argv[i + 1] : NULL;
        if (!is_option(arg))
            return arg;
        if (arg[1] == '-') {
            /* With '=' the value is in the same argument and there is nothing to skip, hence no
               definition. */
            def = strchr(arg, '=') != NULL ? NULL : find_long(arg + 2, strlen(arg + 2));
        } else {
            /* g_logs_command is still 0 at this point, so -f is looked up in the table. */
            def = arg[2] == '\0' ? find_short(arg[1]) : NULL;
        }
        /* Without this skip, "--since today logs" would give "today" as the command. */
        if (def != NULL && def->value != NULL)
            i++;
    }
    return NULL;
}

/* Splits argv into options and words (the command and its arguments). */
static int parse_command_line(int argc, char **argv, cli *c)
{
    int only_words = 0;
    const char *command = peek_command(argc, argv);
    int i;

    /* Set before the loop below, since find_short reads it for every short option. */
    g_logs_command = command != NULL && strcmp(command, "logs") == 0;
    /* There are at most argc - 1 words, so the zeroed array always has a NULL after the last one. */
    c->words = calloc((size_t)argc + 1, sizeof *c->words);
    if (c->words == NULL) {
        fprintf(stderr, "buscli: out of memory\n");
        return -1;
    }
    for (i = 1; i < argc; i++) {
        /* Only the first "--" is dropped; a later one is a word like any other. */
        if (!only_words && strcmp(argv[i], "--") == 0) {
            only_words = 1;
        } else if (!only_words && is_option(argv[i])) {
            if (parse_option(argc, argv, &i, c) != 0)
                return -1;
        } else {
            c->words[c->nwords++] = argv[i];
        }
    }
    return 0;
}

/* What the command line asks for, after it was read. */
static int dispatch(cli *c, char **argv)
{
    const command_def *command = NULL;

    if (c->level_names) {
        print_level_names(stdout);
        return BUSCLI_OK;
    }
    if (c->version) {
        printf("buscli %s\n", CK_VERSION);
        return BUSCLI_OK;
    }
    if (c->nwords > 0) {
        command = find_command(c->words[0]);
        /* Checked before help, so asking for help on an unknown command is a usage error too. */
        if (command == NULL) {
            fprintf(stderr, "buscli: unknown command '%s'\nbuscli: try 'buscli --help'.\n", c->words[0]);
            return BUSCLI_USAGE;
        }
    }
    if (c->help) {
        print_usage(stdout, command);
        return BUSCLI_OK;
    }
    /* Without a command the usage text is an error message: it goes to stderr and the status is
       BUSCLI_USAGE. */
    if (command == NULL) {
        print_usage(stderr, NULL);
        return BUSCLI_USAGE;
    }
    return run_command(command, c, argv);
}

int main(int argc, char **argv)
{
    cli c;
    int status;

    /* Everything not set below starts as 0 or NULL, which later code reads as not given. The
       defaults must be in place before parsing so that options can override them. */
    memset(&c, 0, sizeof c);
    c.opt.wait_ms = 300;
    c.opt.level = 2;
    c.opt.func = "buscli";
    /* Negative means no size was given and logd takes its default; 0 could not serve, as it asks
       for no store at all. */
    c.opt.store_size = -1;
    if (parse_command_line(argc, argv, &c) != 0) {
        fprintf(stderr, "buscli: try 'buscli --help'.\n");
        status = BUSCLI_USAGE;
    } else {
        status = dispatch(&c, argv);
    }
    /* Only the array is freed; the words in it belong to argv. */
    free(c.words);
    return status;
}
