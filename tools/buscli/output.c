/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* The tool's data and the libraries' diagnostics on separate streams.
 *
 * The libraries print their lines to standard output (their format is
 * fixed), which would mix them into what a script reads from buscli. So
 * before the bus is joined the original standard output moves to a
 * descriptor of its own, which carries buscli's data, and descriptor 1
 * becomes standard error (or /dev/null with --quiet) for the libraries. */
#include <fcntl.h>
#include <unistd.h>

#include "buscli.h"

FILE *buscli_data;

static int open_null(void)
{
    return open("/dev/null", O_WRONLY | O_CLOEXEC);
}

int output_setup(int quiet)
{
    int data_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    int lib_fd;

    if (data_fd < 0)
        data_fd = open_null(); /* no standard output: the data goes nowhere */
    buscli_data = data_fd < 0 ? NULL : fdopen(data_fd, "w");
    if (buscli_data == NULL) {
        fprintf(stderr, "buscli: cannot set up the output\n");
        return -1;
    }
    (void)fflush(stdout); /* nothing written yet; the stream is reused below */
    lib_fd = quiet ? open_null() : STDERR_FILENO;
    if (lib_fd < 0 || dup2(lib_fd, STDOUT_FILENO) < 0) {
        /* No standard error either: keep the lines off the data. */
        const int null_fd = open_null();
        if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0) {
            fprintf(stderr, "buscli: cannot set up the output\n");
            return -1;
        }
        (void)close(null_fd);
    }
    if (quiet && lib_fd >= 0)
        (void)close(lib_fd);
    /* One line at a time, so that the library's lines keep their order
     * with buscli's own on standard error. */
    (void)setvbuf(stdout, NULL, _IOLBF, 0);
    return 0;
}

int data_flush(void)
{
    return fflush(buscli_data);
}
