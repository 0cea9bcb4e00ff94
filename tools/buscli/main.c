/*
 * buscli: the message bus from the shell.
 *
 *   buscli [options] listen MID...        print messages for the mids
 *   buscli [options] send MID DATA        send to every listener of MID
 *   buscli [options] sendto ID MID DATA   send to endpoint ID
 *   buscli [options] neighbors            list the endpoints and their mids
 *   buscli [options] logd                 collect log records (endpoint 5000, mid 34)
 *   buscli [options] log TEXT             push a log record to the collector
 */
#include <getopt.h>
#include <stdlib.h>
#include <string.h>

#include "buscli.h"

static void usage(FILE *out)
{
    fprintf(out,
            "usage: buscli [options] COMMAND [options] [ARGS]\n"
            "commands:\n"
            "  listen MID...        print each message for the mids as it arrives\n"
            "  send MID DATA        send to every endpoint that listens to MID\n"
            "  sendto ID MID DATA   send to endpoint ID\n"
            "  neighbors            probe the bus, list every endpoint that answers\n"
            "  logd                 be the log collector (endpoint 5000, mid 34)\n"
            "  log TEXT             push a log record to the collector\n"
            "DATA: text as it stands, hex:0A0B... for bytes, @PATH for a file's bytes\n"
            "options:\n"
            "  -i, --id ID          endpoint id (default: derived from the process id)\n"
            "  -w, --wait MS        discovery wait for send and neighbors (default 300)\n"
            "  -c, --count N        listen, logd: stop after N messages\n"
            "  -t, --timeout S      listen, logd: stop after S seconds\n"
            "  -a, --append FILE    logd: also append each line to FILE\n"
            "  -l, --level N        log: the record's level (default 2)\n"
            "  -f, --func NAME      log: the record's function name (default buscli)\n"
            "  -n, --line N         log: the record's line (default 0)\n"
            "  -h, --help           this text\n"
            "Set BUSLINE_ROUTER=host to use the host router instead of the kernel's.\n"
            "Exit status: 0 done, 1 the bus or a file failed, 2 bad arguments.\n");
}

static int parse_count(const char *text, const char *what, long *value)
{
    uint32_t v;
    if (parse_u32(text, what, &v) != 0 || v > 0x7fffffffu)
        return -1;
    *value = (long)v;
    return 0;
}

/* Parses options up to the first argument that is not one. Returns -1 to
 * exit with *status. */
static int parse_options(int argc, char **argv, buscli_options *opt, int *status)
{
    static const struct option longopts[] = {
        {"id", required_argument, NULL, 'i'},     {"wait", required_argument, NULL, 'w'},
        {"count", required_argument, NULL, 'c'},  {"timeout", required_argument, NULL, 't'},
        {"append", required_argument, NULL, 'a'}, {"level", required_argument, NULL, 'l'},
        {"func", required_argument, NULL, 'f'},   {"line", required_argument, NULL, 'n'},
        {"help", no_argument, NULL, 'h'},
        {NULL, 0, NULL, 0},
    };
    long number;
    int c;

    optind = 1;
    /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
    while ((c = getopt_long(argc, argv, "+i:w:c:t:a:l:f:n:h", longopts, NULL)) != -1) {
        switch (c) {
        case 'i':
            if (parse_u32(optarg, "ID", &opt->id) != 0 || opt->id == 0)
                goto bad;
            break;
        case 'w':
            if (parse_count(optarg, "MS", &number) != 0)
                goto bad;
            opt->wait_ms = (int)number;
            break;
        case 'c':
            if (parse_count(optarg, "N", &opt->count) != 0)
                goto bad;
            break;
        case 't':
            if (parse_count(optarg, "S", &number) != 0 || number > 86400L * 365)
                goto bad;
            opt->timeout_s = (int)number;
            break;
        case 'a':
            opt->append = optarg;
            break;
        case 'l':
            if (parse_u32(optarg, "N", &opt->level) != 0)
                goto bad;
            break;
        case 'f':
            opt->func = optarg;
            break;
        case 'n':
            if (parse_count(optarg, "N", &opt->line) != 0)
                goto bad;
            break;
        case 'h':
            usage(stdout);
            *status = BUSCLI_OK;
            return -1;
        default:
            goto bad;
        }
    }
    return optind;
bad:
    fprintf(stderr, "Try 'buscli --help'.\n");
    *status = BUSCLI_USAGE;
    return -1;
}

typedef int (*command_fn)(const buscli_options *opt, int argc, char **argv);

static command_fn find_command(const char *name)
{
    static const struct {
        const char *name;
        command_fn run;
    } commands[] = {
        {"listen", buscli_listen}, {"send", buscli_send}, {"sendto", buscli_sendto},
        {"neighbors", buscli_neighbors}, {"logd", buscli_logd}, {"log", buscli_log},
    };
    size_t i;

    for (i = 0; i < sizeof commands / sizeof commands[0]; i++) {
        if (strcmp(commands[i].name, name) == 0)
            return commands[i].run;
    }
    return NULL;
}

int main(int argc, char **argv)
{
    buscli_options opt = {0, 300, 0, 0, NULL, 2, "buscli", 0};
    command_fn run;
    int status = BUSCLI_OK;
    int first;
    int more;

    first = parse_options(argc, argv, &opt, &status);
    if (first < 0)
        return status;
    if (first >= argc) {
        usage(stderr);
        return BUSCLI_USAGE;
    }
    run = find_command(argv[first]);
    if (run == NULL) {
        fprintf(stderr, "buscli: unknown command '%s'\nTry 'buscli --help'.\n", argv[first]);
        return BUSCLI_USAGE;
    }
    /* Options may also follow the command name. */
    more = parse_options(argc - first, argv + first, &opt, &status);
    if (more < 0)
        return status;
    return run(&opt, argc - first - more, argv + first + more);
}
