/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* The commands and options of buscli, and their help. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "commands.h"

/* Two tables drive the command line: one holds the options, the other the commands with their
   handler, help text and the option bits they take. The same bits decide which options a help page
   lists and which ones check_options refuses, so help and checks cannot disagree. run_command is
   the way in: it checks the options, settles the router, sets up the output, runs the handler and
   flushes what it wrote. The router has to be settled before the output and the handler, because
   choosing it may start the process again. Options that belong together share one bit, so a
   command takes all of such a group or none. */
enum {
    O_ID = 1u << 0,
    O_WAIT = 1u << 1,
    O_COUNT = 1u << 2,
    O_TIMEOUT = 1u << 3,
    O_APPEND = 1u << 4,
    O_LEVEL = 1u << 5,
    O_FUNC = 1u << 6,
    O_LINE = 1u << 7,
    O_REPLY = 1u << 8,
    O_JSON = 1u << 9,
    O_LOGD = 1u << 10,    /* --long, --min-level, --syslog, --syslog-socket, --forward */
    O_MONITOR = 1u << 11, /* --pcap, --to */
    O_STRICT = 1u << 12,
    O_MID = 1u << 13,
    O_FROM = 1u << 14,   /* --from */
    O_GLOBAL = 1u << 15, /* every command takes it */
    O_LOGS = 1u << 16,   /* --follow, --since, --until, --grep */
    O_STORE = 1u << 17,  /* --store */
};

/* An entry's position is its bit number in cli.given_defs, so whatever fills that mask must count
   positions in this same table. It has 33 options, one more than a 32-bit mask could hold, and 64
   is the limit. The null name at the end stops the loops. The help prints the options in this
   order. */
const option_def buscli_option_defs[] = {
    {"id", 'i', 'i', "ID", O_ID, "endpoint id (default: a free one of the process's own)"},
    {"wait", 'w', 'w', "MS", O_WAIT, "discovery wait before sending or listing (default 300)"},
    {"count", 'c', 'c', "N", O_COUNT, "stop after N messages"},
    {"timeout", 't', 't', "T", O_TIMEOUT,
     "stop after T: 500ms, 2s, 1m, 1h; a bare number: listen, logd, monitor seconds, call, wait ms"},
    {"append", 'a', 'a', "FILE", O_APPEND, "also append each line to FILE (reopened on SIGHUP)"},
    {"level", 'l', 'l', "LEVEL", O_LEVEL, "the record's level, a number or name (default 2, info)"},
    {"func", 'f', 'f', "NAME", O_FUNC, "the record's function name (default buscli)"},
    {"line", 'n', 'n', "N", O_LINE, "the record's line (default 0)"},
    {"reply", 0, 'r', "MID", O_REPLY, "the mid of the answer"},
    {"long", 0, 'L', NULL, O_LOGD, "time of receipt in ms, sender process, level names"},
    {"min-level", 0, 'm', "LEVEL", O_LOGD, "drop records below LEVEL (a number or name)"},
    {"syslog", 0, 's', NULL, O_LOGD, "hand every record to the system's syslog (/dev/log)"},
    {"syslog-socket", 0, 'S', "PATH", O_LOGD, "the syslog socket (default /dev/log; implies --syslog)"},
    {"forward", 0, 'F', "HOST:PORT[/udp|/tcp]", O_LOGD, "forward every record as RFC 5424 (default udp)"},
    {"pcap", 0, 'P', "FILE", O_MONITOR, "also write a capture to FILE (tshark, Wireshark)"},
    {"from", 0, 'o', "ID", O_FROM, "only messages from endpoint ID (logs: or from PROCESS)"},
    {"to", 0, 'T', "PORT", O_MONITOR, "only messages to PORT"},
    {"strict", 0, 'X', NULL, O_STRICT, "status 1 when no endpoint listens to the mid"},
    {"mid", 0, 'M', "MID", O_MID, "wait for an endpoint advertising MID"},
    {"store", 0, 'O', "PATH", O_STORE, "the log store (default /run/buscli/logs, see the man page)"},
    {"store-size", 0, 'Z', "SIZE", O_LOGD, "logd: the store's size, K or M after the number (default 1M, 0: none)"},
    {"follow", 0, 'y', NULL, O_LOGS, "logs: go on printing records as they come (logs -f)"},
    {"since", 0, 'Y', "T", O_LOGS, "logs: records from T on (-1h, 10:00, 2027-01-03T10:00Z, today)"},
    {"until", 0, 'U', "T", O_LOGS, "logs: records up to T"},
    {"grep", 0, 'g', "RE", O_LOGS, "logs: records whose text matches RE (no capital: any case)"},
    {"tag", 0, 'G', "NAME", O_FUNC, "log: the process name the records carry, as logger -t"},
    {"level-names", 0, 'N', NULL, O_GLOBAL, "list the level names and their numbers"},
    {"json", 'j', 'j', NULL, O_JSON, "one JSON object per line"},
    {"router", 0, 'R', "host|kernel", O_GLOBAL, "the bus router (default: BUSLINE_ROUTER, else kernel)"},
    {"quiet", 'q', 'q', NULL, O_GLOBAL, "drop the libraries' own diagnostic lines (the default)"},
    {"verbose", 'v', 'v', NULL, O_GLOBAL, "show the libraries' own diagnostic lines on standard error"},
    {"help", 'h', 'h', NULL, O_GLOBAL, "this text, or the command's"},
    {"version", 'V', 'V', NULL, O_GLOBAL, "the version"},
    {NULL, 0, 0, NULL, 0, NULL},
};

/* Declared ahead because the table below points to it, while its body needs the table through
   find_command and print_usage. */
static int buscli_help(const buscli_options *opt, int argc, char **argv);

/* The last two members of a row are the option bits and on_bus. Global options are left out of the
   bits, as print_usage and check_options add O_GLOBAL themselves. A synopsis containing the word
   DATA also makes print_usage explain the DATA forms. The rows with on_bus 0 (logs, dissector,
   help) run without a router being chosen. */
static const command_def commands[] = {
    {"listen", buscli_listen, "MID...", "print each message for the mids as it arrives",
     "  Each line: local time, sender, mid, length, payload as \"text\" when printable, else hex:...\n",
     O_ID | O_COUNT | O_TIMEOUT | O_JSON, 1},
    {"send", buscli_send, "MID DATA", "send to every endpoint that listens to MID",
     "  When none listens, says so on standard error; --strict makes that status 1.\n", O_ID | O_WAIT | O_STRICT, 1},
    {"sendto", buscli_sendto, "ID MID DATA", "send to endpoint ID", NULL, O_ID, 1},
    {"neighbors", buscli_neighbors, "", "probe the bus, list every endpoint that answers, by id",
     "  Each line: \"ID: MID MID ...\", then a tab and \"pid PID PROCESS\" when the\n"
     "  router's tables name the process (one of the same user, or any as root).\n",
     O_ID | O_WAIT | O_JSON, 1},
    {"logd", buscli_logd, "", "be the log collector (endpoint 5000, mid 34)",
     "  One line per record: local time, level, function():line, text; control bytes\n"
     "  shown as \\xHH and the backslash as \\\\. A record of the wrong size is reported\n"
     "  and dropped (at most 10 such lines a second). SIGHUP reopens the --append file;\n"
     "  a closed standard output ends the printing, not the collecting. --long: receipt\n"
     "  time in ms, the sender as PROCESS[PID]@ID,uid=UID as the kernel vouches for it\n"
     "  (@ID only when that process holds the id's port; portPORT when unknown), the\n"
     "  level's name.\n"
     "  --syslog hands each record on\n"
     "  with facility user and the level's severity; --forward sends RFC 5424 with\n"
     "  APP-NAME and PROCID of the sender, MSGID log and [bus@32473 func line level port\n"
     "  endpoint uid].\n"
     "  No output holds the collector up: what one cannot take is dropped and counted,\n"
     "  told once per outage. Every record also goes to the store that 'buscli logs'\n"
     "  reads (--store PATH, --store-size SIZE).\n",
     O_COUNT | O_TIMEOUT | O_APPEND | O_LOGD | O_JSON | O_STORE, 1},
    {"logs", buscli_logs, "", "the collector's stored records, filtered; -f follows them",
     "  Read beside the collector, from its store (--store PATH, as logd's). Each line:\n"
     "  time of receipt with ms and zone, PROCESS[PID]@ID,uid=UID as logd --long shows\n"
     "  it, level name,\n"
     "  function():line, text. --level LEVEL: that level and above; --from ID or\n"
     "  PROCESS; --since/--until T: -1h, -30min, 10:00, 2027-01-03 10:00:00, ISO 8601\n"
     "  with a zone, today, yesterday, @SECONDS; --grep RE: extended regex on the text.\n",
     O_LEVEL | O_JSON | O_FROM | O_LOGS | O_STORE, 0},
    {"log", buscli_log, "[TEXT]", "push a log record to the collector (each line of stdin without TEXT)",
     "  Status 1 when no collector is on the bus; a text over 158 bytes or a function\n"
     "  name over 31 is cut, with a warning.\n",
     O_ID | O_WAIT | O_LEVEL | O_FUNC | O_LINE, 1},
    {"call", buscli_call, "ID MID DATA|NAME [FIELD=VALUE...]", "send a request to endpoint ID and print its answer",
     "  The request leaves from an endpoint id of buscli's own (268435456 + the process\n"
     "  id, or another free one above 268435456); the answer is the first message from\n"
     "  ID on the --reply mid, printed as listen prints it. No answer within --timeout\n"
     "  (default 1000 ms): status 1.\n"
     "  By NAME, the request of that name in ID's description: fields by name in the\n"
     "  units 'buscli describe ID' shows (enumerations by name), the rest zero; the\n"
     "  answer the description names, from ID only, printed by field. An error field\n"
     "  that holds a failure ('result: -22 EINVAL'): status 1.\n",
     O_ID | O_REPLY | O_TIMEOUT | O_JSON, 1},
    {"wait", buscli_wait, "ID|MID | --id ID | --mid MID",
     "wait until an endpoint with that id, or advertising that mid, is on the bus",
     "  Status 0 once it is, 1 when --timeout passes first (default: no limit). A bare\n"
     "  number is either; --id ID (with no other target) only an endpoint id, --mid MID\n"
     "  only a mid.\n",
     O_ID | O_TIMEOUT | O_MID, 1},
    {"describe", buscli_describe, "[ID]", "what endpoint ID listens to, by its service's description",
     "  Each mid with its name, fields (type, unit) and answer; mids no description\n"
     "  has as such. Without ID: every description read, from $BUSLINE_SERVICES or\n"
     "  the installed share/busline/services.\n",
     O_ID | O_WAIT | O_JSON, 1},
    {"dissector", buscli_dissector, "", "print the Wireshark dissector of the bus and of every description", NULL, 0,
     0},
    {"monitor", buscli_monitor, "[MID...]", "every message on the bus: unicast, multicast, log records",
     "  Each line: the time it was sent, sender id, addressee port (or the multicast\n"
     "  groups), mid, length, payload as listen shows it, in the order sent; a unicast\n"
     "  that did not arrive ends in [not delivered: ...]. Kernel router: needs\n"
     "  CAP_NET_ADMIN and dms_monitor.ko. Host router: this user's processes (a sender\n"
     "  looks for monitors at most every 200 ms). --pcap - : the capture on standard\n"
     "  output. A monitor that falls behind loses copies and says how many. Described messages\n"
     "  are decoded by their service's description.\n",
     O_COUNT | O_TIMEOUT | O_JSON | O_MONITOR | O_FROM, 1},
    {"help", buscli_help, "[COMMAND]", "this text, or the command's", NULL, 0, 0},
};

/* The table has no terminating row, so loops over it need this count; a new row is picked up
   without further change. */
#define COMMAND_COUNT (sizeof commands / sizeof commands[0])

/* The match is exact and case-sensitive, with no abbreviations. The result points into the static
   table and must not be freed; null means there is no such command. The name itself must not be
   null. */
const command_def *find_command(const char *name)
{
    size_t i;

    for (i = 0; i < COMMAND_COUNT; i++) {
        if (strcmp(commands[i].name, name) == 0)
            return &commands[i];
    }
    return NULL;
}

/* Prints the options that share at least one bit with the mask, in table order. */
static void print_options(FILE *out, unsigned bits)
{
    const option_def *def;

    for (def = buscli_option_defs; def->name != NULL; def++) {
        /* The longest entry, --forward with its value, takes 34 characters; snprintf would cut one
           that did not fit. */
        char head[48];
        if (!(def->bit & bits))
            continue;
        /* An option without a short name gets four spaces where others have "-c, ", so that the
           long names line up. */
        if (def->short_name != 0)
            (void)snprintf(head, sizeof head, "-%c, --%s%s%s", def->short_name, def->name, def->value ? " " : "",
                           def->value ? def->value : "");
        else
            (void)snprintf(head, sizeof head, "    --%s%s%s", def->name, def->value ? " " : "",
                           def->value ? def->value : "");
        /* 24 is a minimum width: a longer head such as --forward's is printed whole and pushes its
           help text to the right. */
        fprintf(out, "  %-24s %s\n", head, def->help);
    }
}

static const char g_data_help[] = "DATA: text as it stands, hex:0A0B... for bytes, @PATH for a file's bytes\n";
static const char g_tail_help[] = "Exit status: 0 done, 1 the bus or a file failed, 2 bad arguments.\n";

/* With a command, prints that command's page: synopsis, extra text, the DATA forms if it takes
   any, its own and the global options. With null, prints the list of all commands and options. The
   caller picks the stream, as help that was asked for goes to standard output. */
void print_usage(FILE *out, const command_def *command)
{
    size_t i;

    /* The help command has no page of its own, so 'buscli help help' shows the general text. */
    if (command != NULL && strcmp(command->name, "help") != 0) {
        /* The space is printed only before a non-empty synopsis, so that a command like logd
           leaves no trailing blank. */
        fprintf(out, "usage: buscli [options] %s%s%s\n%s.\n", command->name, command->args[0] ? " " : "", command->args,
                command->about);
        if (command->more != NULL)
            fputs(command->more, out);
        /* Looks for the word in the synopsis, which finds send, sendto and call. */
        if (strstr(command->args, "DATA") != NULL)
            fputs(g_data_help, out);
        fputs("options:\n", out);
        print_options(out, command->options | O_GLOBAL);
        fputs(g_tail_help, out);
        return;
    }
    fputs("usage: buscli [options] COMMAND [ARGS] [options]\ncommands:\n", out);
    for (i = 0; i < COMMAND_COUNT; i++) {
        /* The longest head is call's with 38 characters, which with the terminating null leaves
           one byte spare. A longer synopsis needs a larger buffer, or the list shows it cut. */
        char head[40];
        (void)snprintf(head, sizeof head, "%s %s", commands[i].name, commands[i].args);
        fprintf(out, "  %-24s %s\n", head, commands[i].about);
    }
    fputs(g_data_help, out);
    fputs("options (each command takes those its help lists):\n", out);
    /* All bits set, so each entry of the option table is printed whatever its group. */
    print_options(out, ~0u);
    fputs("Options may follow the arguments; -- ends them. 'buscli help COMMAND' or\n"
          "'buscli COMMAND --help' shows one command.\n",
          out);
    fputs(g_tail_help, out);
}

/* Runs off the bus and prints to stdout, which run_command has made buscli_data, so its flush
   there also catches a failed write of the help text. */
static int buscli_help(const buscli_options *opt, int argc, char **argv)
{
    const command_def *command = NULL;

    (void)opt;
    if (argc > 1) {
        fprintf(stderr, "buscli: help takes at most one COMMAND\n");
        return BUSCLI_USAGE;
    }
    if (argc == 1) {
        /* argv starts after the command word, so argv[0] is the COMMAND asked about. */
        command = find_command(argv[0]);
        if (command == NULL) {
            fprintf(stderr, "buscli: unknown command '%s'\nbuscli: try 'buscli --help'.\n", argv[0]);
            return BUSCLI_USAGE;
        }
    }
    /* Without an argument command is still null, which selects the general text. */
    print_usage(stdout, command);
    return BUSCLI_OK;
}

/* A given option the command does not take is a usage error. */
static int check_options(const command_def *command, unsigned long long given_defs)
{
    const option_def *def;

    /* Goes by table order, so of several refused options the one nearest the top of the table is
       named, not the first one typed. */
    for (def = buscli_option_defs; def->name != NULL; def++) {
        /* The pointer difference is the entry's index. --wait is entry 1, so its bit is 1 << 1;
           with 'sendto --wait 100' the shift yields 1, O_WAIT is not among sendto's bits, and the
           complaint names --wait. */
        const int given = (int)((given_defs >> (def - buscli_option_defs)) & 1u);
        if (given && !(def->bit & (command->options | O_GLOBAL))) {
            fprintf(stderr, "buscli: %s takes no --%s\nbuscli: try 'buscli help %s'.\n", command->name, def->name,
                    command->name);
            return -1;
        }
    }
    return 0;
}

/* The library picks its router from BUSLINE_ROUTER when it loads: "host",
 * anything else the kernel's. A misspelt value would quietly mean the
 * kernel router, so only "host", "kernel" and empty are taken. --router
 * sets the variable; for the kernel router buscli then switches the socket
 * operations itself, for the host router (whose operations the library
 * keeps to itself) it starts again. */
static int select_router(const char *router, char **argv)
{
    /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
    const char *env = getenv("BUSLINE_ROUTER");
    /* Worked out before setenv below, since it has to tell what the library saw when it loaded,
       not what --router asks for now. */
    const int loaded_host = env != NULL && strcmp(env, "host") == 0;

    /* Without --router the library's own choice stands, and only the variable's spelling is
       checked: "Host" ends in a usage error. */
    if (router == NULL) {
        if (env != NULL && env[0] != '\0' && !loaded_host && strcmp(env, "kernel") != 0) {
            fprintf(stderr, "buscli: BUSLINE_ROUTER=%s is not a router: host or kernel\n", env);
            return BUSCLI_USAGE;
        }
        return BUSCLI_OK;
    }
    /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
    if (setenv("BUSLINE_ROUTER", router, 1) != 0) {
        fprintf(stderr, "buscli: out of memory\n");
        return BUSCLI_FAILED;
    }
    /* Both sides are 0 or 1, and equal means the library already has the wanted router. This also
       ends the restart: with --router host and no variable it is 1 against 0 and the process
       starts again; the new one finds "host" in its environment, compares 1 with 1 and goes on. */
    if ((strcmp(router, "host") == 0) == loaded_host)
        return BUSCLI_OK;
    /* Loaded for host but kernel wanted: this direction can be switched in place, without a
       restart. */
    if (loaded_host) {
        bus_use_kernel_router();
        return BUSCLI_OK;
    }
    /* Runs the same binary with the same arguments and the environment set above. execv returns
       only when it failed, so the lines after it are the error path. */
    execv("/proc/self/exe", argv);
    /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
    fprintf(stderr, "buscli: cannot restart for the %s router: %s\n", router, strerror(errno));
    return BUSCLI_FAILED;
}

/* Returns the exit status. Each check that can refuse the command comes before its handler, so a
   refused command has done no work. */
int run_command(const command_def *command, cli *c, char **argv)
{
    int status;

    if (check_options(command, c->given_defs) != 0)
        return BUSCLI_USAGE;
    /* Only logs can filter by process name; for another command that takes --from, a value that is
       not an id is a usage error. */
    if (c->opt.from_name != NULL && strcmp(command->name, "logs") != 0) {
        fprintf(stderr, "buscli: --from takes an endpoint id here, not '%s'\n", c->opt.from_name);
        return BUSCLI_USAGE;
    }
    /* The router comes first because a restart would inherit any descriptor that output_setup had
       already changed. Further down, --quiet wins when both it and --verbose are given, and with
       neither the libraries' lines are dropped too. */
    if (command->on_bus) {
        status = select_router(c->router, argv);
        if (status != BUSCLI_OK)
            return status;
        /* The libraries' lines only when asked for: they are theirs, not the user's. */
        if (output_setup(c->quiet || !c->verbose) != 0)
            return BUSCLI_FAILED;
    } else {
        /* Off the bus the output is not moved apart, but handlers such as dissector still write to
           buscli_data, so it must be set. */
        buscli_data = stdout;
    }
    /* What a bare --timeout number means depends on the command, seconds for listen but
       milliseconds for call, so it is settled once the command is known and before its handler
       reads it. */
    settle_timeout(&c->opt, command->name);
    /* words[0] is the command itself. For 'send 4200 hi' nwords is 3, and the handler gets argc 2
       with argv[0] "4200". */
    status = command->run(&c->opt, c->nwords - 1, c->words + 1);
    /* Buffered output may fail only when it is flushed, on a full disk for instance, and without
       this check the status would still be 0. A failure the handler has already reported keeps its
       own status. */
    if (buscli_data != NULL && fflush(buscli_data) != 0 && status == BUSCLI_OK) {
        fprintf(stderr, "buscli: standard output: write error\n");
        status = BUSCLI_FAILED;
    }
    return status;
}
