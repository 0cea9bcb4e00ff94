/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* logd --append FILE: every line also into a file, reopened on SIGHUP for
 * log rotation. Written at once and in full: a regular file does not hold
 * the collector up, and a failed write is told as it happens. */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log_entry.h"

static int g_fd = -1;
static const char *g_path;
static int g_lost_any;              /* a line did not reach the file */
static int g_failing;               /* an outage was told and has not ended */
static unsigned long g_lost_outage; /* lines lost in it */

/* A symbolic link in a sticky directory anyone may write to can be
 * planted by anyone: it is followed only when it belongs to this user or
 * to the directory's owner, as the kernel's protected_symlinks decides. */
static int planted_link(const char *path)
{
    char *dir = strdup(path);
    char *slash;
    struct stat link;
    struct stat parent;
    int planted = 0;

    if (dir == NULL)
        return 0;
    slash = strrchr(dir, '/');
    if (slash == NULL)
        strcpy(dir, ".");
    else if (slash == dir)
        dir[1] = '\0';
    else
        *slash = '\0';
    if (lstat(path, &link) == 0 && S_ISLNK(link.st_mode) && stat(dir, &parent) == 0 &&
        (parent.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) && link.st_uid != geteuid() &&
        link.st_uid != parent.st_uid) {
        fprintf(stderr, "buscli: %s: a symbolic link of uid %ld in the sticky, world-writable %s: not followed\n", path,
                (long)link.st_uid, dir);
        planted = 1;
    }
    free(dir);
    return planted;
}

static int open_file(const char *path)
{
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY;
    int fd = open(path, flags | O_NOFOLLOW, 0666);

    if (fd < 0 && (errno == ELOOP || errno == EACCES)) {
        /* A symbolic link (ELOOP; EACCES where the kernel protects them
         * itself): one that no one planted may be followed. An entry of a
         * sticky directory can be replaced only by its owner, so the link
         * checked is the link opened. */
        const int err = errno;
        if (planted_link(path))
            return -2;
        if (err == EACCES) {
            errno = err;
            return -1;
        }
        fd = open(path, flags, 0666);
    }
    return fd;
}

int append_open(const char *path)
{
    const int fd = open_file(path);

    if (fd == -2)
        return -1;
    if (fd < 0) {
        /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
        fprintf(stderr, "buscli: %s: %s\n", path, strerror(errno));
        return -1;
    }
    g_fd = fd;
    g_path = path;
    return 0;
}

static int write_all(const char *data, size_t len)
{
    while (len > 0) {
        const ssize_t n = write(g_fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        data += n;
        len -= (size_t)n;
    }
    return 0;
}

void append_write(const char *line, size_t len)
{
    if (g_fd < 0)
        return;
    if (write_all(line, len) == 0) {
        if (g_failing)
            fprintf(stderr, "buscli: %s: writing again (%lu lines lost)\n", g_path, g_lost_outage);
        g_failing = 0;
        g_lost_outage = 0;
        return;
    }
    if (!g_failing) {
        /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
        const char *why = strerror(errno != 0 ? errno : EIO);
        fprintf(stderr, "buscli: %s: write error: %s; lines are lost until it takes them again\n", g_path, why);
    }
    g_failing = 1;
    g_lost_outage++;
    g_lost_any = 1;
}

int append_close(void)
{
    int rc = 0;

    if (g_fd < 0)
        return 0;
    if (close(g_fd) != 0 || g_lost_any) {
        fprintf(stderr, "buscli: %s: write error\n", g_path);
        rc = -1;
    }
    g_fd = -1;
    g_lost_any = 0;
    g_failing = 0;
    g_lost_outage = 0;
    return rc;
}

void append_reopen(void)
{
    const char *path = g_path;
    int fresh;

    if (g_fd < 0)
        return;
    fresh = open_file(path);
    if (fresh < 0) {
        /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
        fprintf(stderr, "buscli: %s: %s; still appending to the old file\n", path, strerror(errno));
        return;
    }
    (void)append_close(); /* a lost line is told; the new file starts clean */
    g_fd = fresh;
    g_path = path;
}
