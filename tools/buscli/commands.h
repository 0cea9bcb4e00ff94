/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* The command line: options, commands and their usage texts. */
#ifndef BUSCLI_COMMANDS_H
#define BUSCLI_COMMANDS_H

#include "buscli.h"

/* Everything the command line says. */
typedef struct cli {
    buscli_options opt;
    const char *router; /* --router: "host", "kernel" or null */
    int quiet;
    int verbose;
    int help;
    int version;
    int level_names;
    unsigned given; /* option bits seen */
    /* Which options were seen, one bit per entry of buscli_option_defs:
     * several options share a bit of `given`, a complaint names the one. */
    unsigned long long given_defs;
    char **words; /* the command and its arguments */
    int nwords;
} cli;

typedef struct option_def {
    const char *name;  /* long name */
    char short_name;   /* 0: none */
    char key;          /* what apply_option switches on */
    const char *value; /* name of its value, null for a flag */
    unsigned bit;      /* for the commands' lists of options they take */
    const char *help;
} option_def;

typedef struct command_def {
    const char *name;
    int (*run)(const buscli_options *opt, int argc, char **argv);
    const char *args;  /* synopsis of the arguments */
    const char *about; /* one line */
    const char *more;  /* further lines of its help, or null */
    unsigned options;  /* option bits it takes besides the global ones */
    int on_bus;        /* joins the bus (routers and output apply) */
} command_def;

/* Ends with a null name. */
extern const option_def buscli_option_defs[];

const command_def *find_command(const char *name);
/* command null: the whole tool's usage. */
void print_usage(FILE *out, const command_def *command);
/* Checks the options against the command, selects the router, moves the
 * output apart and runs the command. argv: the process's own, for a
 * restart under another router. */
int run_command(const command_def *command, cli *c, char **argv);

#endif
