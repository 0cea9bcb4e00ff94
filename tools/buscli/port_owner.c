/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* Which process holds a bus port: the router's socket table in /proc
 * names the socket's inode, and the process whose descriptor links to
 * that inode holds it. Only processes whose descriptors this one may read
 * (the same user, or root) are found. */
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "buscli.h"

/* The host router's port names are "@busline/p/" and 8 hex digits in
 * /proc/net/unix; the kernel router's ports are protocol 30's in
 * /proc/net/netlink. */
static unsigned long inode_of_host_port(uint32_t port)
{
    FILE *f = fopen("/proc/net/unix", "r");
    char line[512];
    char want[32];
    unsigned long inode = 0;

    if (f == NULL)
        return 0;
    (void)snprintf(want, sizeof want, " @busline/p/%08x\n", port);
    while (inode == 0 && fgets(line, sizeof line, f) != NULL) {
        const size_t n = strlen(line);
        const size_t w = strlen(want);
        unsigned long candidate;
        if (n < w || strcmp(line + n - w, want) != 0)
            continue;
        /* NOLINTNEXTLINE(cert-err34-c): a line that does not read as a socket is skipped */
        if (sscanf(line, "%*s %*s %*s %*s %*s %*s %lu", &candidate) == 1)
            inode = candidate;
    }
    (void)fclose(f);
    return inode;
}

static unsigned long inode_of_kernel_port(uint32_t port)
{
    FILE *f = fopen("/proc/net/netlink", "r");
    char line[512];
    unsigned long inode = 0;

    if (f == NULL)
        return 0;
    while (inode == 0 && fgets(line, sizeof line, f) != NULL) {
        unsigned proto;
        unsigned long pid;
        unsigned long candidate;
        /* NOLINTNEXTLINE(cert-err34-c): a line that does not read as a socket is skipped */
        if (sscanf(line, "%*s %u %lu %*s %*s %*s %*s %*s %*s %lu", &proto, &pid, &candidate) == 3 &&
            proto == NETLINK_DMS && pid == port)
            inode = candidate;
    }
    (void)fclose(f);
    return inode;
}

static int holds_inode(const char *pid, const char *link_text)
{
    char path[sizeof "/proc//fd" + 256];
    DIR *fds;
    struct dirent *e;
    int found = 0;

    (void)snprintf(path, sizeof path, "/proc/%s/fd", pid);
    fds = opendir(path);
    if (fds == NULL)
        return 0;
    /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
    while (!found && (e = readdir(fds)) != NULL) {
        char target[64];
        const ssize_t n = readlinkat(dirfd(fds), e->d_name, target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        found = strcmp(target, link_text) == 0;
    }
    (void)closedir(fds);
    return found;
}

void read_comm(long pid, char *comm, size_t size)
{
    char path[64];
    FILE *f;

    (void)snprintf(path, sizeof path, "/proc/%ld/comm", pid);
    comm[0] = '\0';
    f = fopen(path, "r");
    if (f == NULL)
        return;
    if (fgets(comm, (int)size, f) != NULL)
        comm[strcspn(comm, "\n")] = '\0';
    (void)fclose(f);
}

int port_held_by(uint32_t port, long pid)
{
    /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
    const char *router = getenv("BUSLINE_ROUTER");
    const int host = router != NULL && strcmp(router, "host") == 0;
    const unsigned long inode = host ? inode_of_host_port(port) : inode_of_kernel_port(port);
    char link_text[48];
    char pid_text[24];

    if (inode == 0 || pid <= 0)
        return 0;
    (void)snprintf(link_text, sizeof link_text, "socket:[%lu]", inode);
    (void)snprintf(pid_text, sizeof pid_text, "%ld", pid);
    return holds_inode(pid_text, link_text);
}

long port_owner(uint32_t port, char *comm, size_t size)
{
    /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
    const char *router = getenv("BUSLINE_ROUTER");
    const int host = router != NULL && strcmp(router, "host") == 0;
    const unsigned long inode = host ? inode_of_host_port(port) : inode_of_kernel_port(port);
    char link_text[48];
    DIR *proc;
    struct dirent *e;
    long pid = 0;

    if (inode == 0)
        return 0;
    (void)snprintf(link_text, sizeof link_text, "socket:[%lu]", inode);
    proc = opendir("/proc");
    if (proc == NULL)
        return 0;
    /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
    while (pid == 0 && (e = readdir(proc)) != NULL) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9')
            continue;
        if (holds_inode(e->d_name, link_text))
            pid = strtol(e->d_name, NULL, 10);
    }
    (void)closedir(proc);
    if (pid != 0)
        read_comm(pid, comm, size);
    return pid;
}
