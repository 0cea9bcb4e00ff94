/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* The descriptions buscli knows: every *.json in the first directory of
 * the search path that exists, read once, in name order. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "buscli.h"
#include "services.h"

/* Keeps the parsed service descriptions in one fixed table and answers lookups from it. Each
   public lookup first calls load_all, which does its work once: it picks the directories, load_dir
   lists them, and load_file has svc_parse fill the slot at g_count. A slot counts as taken when
   g_count moves past it, and it is not moved or freed afterwards, so the pointers handed out stay
   valid. Built without BUSCLI_HAVE_JSONC, the table stays empty and the lookups find nothing. */
static svc_service g_services[SVC_SERVICES_MAX];
static size_t g_count;
static int g_loaded;

#ifdef BUSCLI_HAVE_JSONC

int services_available(void)
{
    return 1;
}

/* At most SVC_FILE_MAX bytes of a regular file; -1 with the reason told. */
static int read_description(const char *path, char *text, size_t *len)
{
    struct stat st;
    ssize_t n;
    /* O_NONBLOCK keeps the open from waiting on a FIFO without a writer; fstat on the open
       descriptor then refuses whatever is not a regular file. */
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);

    if (fd < 0) {
        /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
        fprintf(stderr, "buscli: %s: %s\n", path, strerror(errno));
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > SVC_FILE_MAX) {
        fprintf(stderr, "buscli: %s: not a description (a regular file of at most %d bytes)\n", path, SVC_FILE_MAX);
        (void)close(fd);
        return -1;
    }
    *len = 0;
    /* The bound holds even if the file has grown since fstat. The text gets no terminating null,
       so callers must pass len along. */
    while (*len < SVC_FILE_MAX && (n = read(fd, text + *len, SVC_FILE_MAX - *len)) > 0)
        *len += (size_t)n;
    (void)close(fd); /* opened for reading: closing loses nothing */
    return 0;
}

static void load_file(const char *path)
{
    static char text[SVC_FILE_MAX];
    char error[256];
    size_t len;
    size_t i;
    /* The next free slot serves as scratch space: a refused file leaves it zeroed and g_count
       unchanged, so the next file reuses it. The caller must have checked that g_count is below
       SVC_SERVICES_MAX. */
    svc_service *s = &g_services[g_count];

    if (read_description(path, text, &len) != 0)
        return;
    if (svc_parse(text, len, s, error, sizeof error) != 0) {
        fprintf(stderr, "buscli: %s: %s\n", path, error);
        return;
    }
    /* Of two services with one name, the one loaded first stays. */
    for (i = 0; i < g_count; i++) {
        if (strcmp(g_services[i].name, s->name) == 0) {
            fprintf(stderr, "buscli: %s: service %s is described already in %s\n", path, s->name, g_services[i].path);
            svc_service_free(s);
            return;
        }
    }
    /* A longer path is shown cut; it is only told, never opened again. */
    if (snprintf(s->path, sizeof s->path, "%s", path) >= (int)sizeof s->path)
        s->path[sizeof s->path - 1] = '\0';
    g_count++;
}

static int is_description(const struct dirent *e)
{
    /* The suffix is 5 characters, so "a.json" (6) passes. */
    const size_t n = strlen(e->d_name);
    return e->d_name[0] != '.' && n > 5 && strcmp(e->d_name + n - 5, ".json") == 0;
}

/* 1 when the directory exists (and was read). */
static int load_dir(const char *dir)
{
    struct dirent **entries;
    int n, i;

    n = scandir(dir, &entries, is_description, alphasort);
    /* Only a missing directory returns 0 and lets load_all fall back; one that cannot be read is
       reported and still counts as found. */
    if (n < 0 && errno == ENOENT)
        return 0;
    if (n < 0) {
        /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
        fprintf(stderr, "buscli: %s: %s\n", dir, strerror(errno));
        return 1;
    }
    for (i = 0; i < n; i++) {
        char path[PATH_MAX];
        if (g_count < SVC_SERVICES_MAX &&
            snprintf(path, sizeof path, "%s/%s", dir, entries[i]->d_name) < (int)sizeof path)
            load_file(path);
        free(entries[i]);
    }
    free(entries);
    if (g_count == SVC_SERVICES_MAX)
        fprintf(stderr, "buscli: %s: only the first %d descriptions are read\n", dir, SVC_SERVICES_MAX);
    return 1;
}

/* The installed directory beside the program: ../share/busline/services
 * from its own directory, whatever the prefix. */
static int load_beside_program(void)
{
    char exe[PATH_MAX];
    char dir[PATH_MAX + 64];
    /* readlink writes no terminating null, hence the byte held back for it. */
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    char *slash;

    if (n <= 0)
        return 0;
    exe[n] = '\0';
    slash = strrchr(exe, '/');
    if (slash == NULL)
        return 0;
    *slash = '\0';
    (void)snprintf(dir, sizeof dir, "%s/%s", exe, BUSCLI_SERVICES_RELATIVE);
    /* Shown in describe as a plain path, without the "..". */
    return realpath(dir, exe) != NULL && load_dir(exe);
}

static void load_all(void)
{
    /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
    const char *env = getenv("BUSLINE_SERVICES");

    if (g_loaded)
        return;
    /* Set before the reading, so a failed load is not tried again and its messages are not
       repeated. */
    g_loaded = 1;
    if (env != NULL && env[0] != '\0') {
        char dirs[PATH_MAX];
        char *save = NULL;
        char *dir;
        (void)snprintf(dirs, sizeof dirs, "%s", env);
        /* strtok_r skips empty items: "a::b" gives a and b. */
        for (dir = strtok_r(dirs, ":", &save); dir != NULL; dir = strtok_r(NULL, ":", &save))
            (void)load_dir(dir);
        return;
    }
    if (!load_beside_program())
        (void)load_dir(BUSCLI_SERVICES_DIR);
}

#else

int services_available(void)
{
    return 0;
}

static void load_all(void)
{
    g_loaded = 1;
}

#endif

size_t services_all(const svc_service **out)
{
    load_all();
    *out = g_services;
    return g_count;
}

/* A service whose own id is one of the two ends wins at once; otherwise the first match from a
   service with id 0 is returned. With mid 5 in A (id 0) and B (id 7), from 7 finds B's message,
   while from 3 to 4 finds A's. */
const svc_message *services_find_mid(uint32_t mid, uint32_t from, uint32_t to)
{
    const svc_message *any = NULL;
    size_t i, j;

    load_all();
    for (i = 0; i < g_count; i++) {
        const svc_service *s = &g_services[i];
        for (j = 0; j < s->message_count; j++) {
            if (s->messages[j].mid != mid)
                continue;
            if (s->id != 0 && (s->id == from || s->id == to))
                return &s->messages[j];
            if (any == NULL && s->id == 0)
                any = &s->messages[j];
        }
    }
    return any;
}

/* Same preference as services_find_mid, by name and a single id. A match found only in services
   with another nonzero id gives NULL. */
const svc_message *services_find_name(uint32_t id, const char *name)
{
    const svc_message *any = NULL;
    size_t i, j;

    load_all();
    for (i = 0; i < g_count; i++) {
        const svc_service *s = &g_services[i];
        for (j = 0; j < s->message_count; j++) {
            if (strcmp(s->messages[j].name, name) != 0)
                continue;
            if (s->id == id)
                return &s->messages[j];
            if (any == NULL && s->id == 0)
                any = &s->messages[j];
        }
    }
    return any;
}
