/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* Log records handed on: to the system's syslog socket (a datagram in
 * the form its C library's syslog() sends), and to a central collector as
 * RFC 5424 over UDP or TCP (octet-counted frames, RFC 6587). A sink that
 * fails says so once and tries again with the next record; what it lost
 * is counted and told at the end. */
#include <errno.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "log_entry.h"

/* Facility "user" (1), as logger's default. */
#define SYSLOG_FACILITY 1
/* The documentation enterprise number (RFC 5612) names our structured data. */
#define SD_ID "bus@32473"

typedef struct sink {
    const char *what; /* for messages */
    int fd;
    int stream; /* TCP: frames are octet-counted */
    int failing;
    unsigned long lost;
    struct sockaddr_storage addr;
    socklen_t addr_len;
} sink;

static sink g_local = {"syslog", -1, 0, 0, 0, {0}, 0};
static sink g_remote = {"forward", -1, 0, 0, 0, {0}, 0};
static int g_local_on;
static int g_remote_on;
static char g_hostname[256];

int syslog_open_local(const char *path)
{
    struct sockaddr_un *un = (struct sockaddr_un *)&g_local.addr;

    if (strlen(path) >= sizeof un->sun_path) {
        fprintf(stderr, "buscli: --syslog path too long: %s\n", path);
        return -1;
    }
    un->sun_family = AF_UNIX;
    strcpy(un->sun_path, path);
    g_local.addr_len = (socklen_t)sizeof *un;
    g_local.what = path;
    g_local_on = 1;
    return 0;
}

/* HOST:PORT[/udp|/tcp]; HOST may be [v6]. */
int syslog_open_remote(const char *target)
{
    char host[256];
    const char *port;
    const char *proto;
    struct addrinfo hints;
    struct addrinfo *ai;
    size_t host_len;
    char port_text[16];
    size_t port_len;
    int rc;

    proto = strchr(target, '/');
    if (target[0] == '[') {
        const char *end = strchr(target, ']');
        if (end == NULL || end[1] != ':')
            goto bad;
        host_len = (size_t)(end - target - 1);
        memcpy(host, target + 1, host_len < sizeof host ? host_len : 0);
        port = end + 2;
    } else {
        const char *colon = strchr(target, ':');
        if (colon == NULL)
            goto bad;
        host_len = (size_t)(colon - target);
        port = colon + 1;
        if (host_len < sizeof host)
            memcpy(host, target, host_len);
    }
    if (host_len == 0 || host_len >= sizeof host)
        goto bad;
    host[host_len] = '\0';
    port_len = proto != NULL ? (size_t)(proto - port) : strlen(port);
    if (port_len == 0 || port_len >= sizeof port_text)
        goto bad;
    memcpy(port_text, port, port_len);
    port_text[port_len] = '\0';
    if (proto != NULL && strcmp(proto, "/udp") != 0 && strcmp(proto, "/tcp") != 0)
        goto bad;
    g_remote.stream = proto != NULL && strcmp(proto, "/tcp") == 0;
    memset(&hints, 0, sizeof hints);
    hints.ai_socktype = g_remote.stream ? SOCK_STREAM : SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    rc = getaddrinfo(host, port_text, &hints, &ai);
    if (rc != 0) {
        fprintf(stderr, "buscli: --forward %s: %s\n", target, gai_strerror(rc));
        return -1;
    }
    memcpy(&g_remote.addr, ai->ai_addr, ai->ai_addrlen);
    g_remote.addr_len = ai->ai_addrlen;
    freeaddrinfo(ai);
    g_remote.what = target;
    g_remote_on = 1;
    if (gethostname(g_hostname, sizeof g_hostname) != 0 || g_hostname[0] == '\0')
        strcpy(g_hostname, "-");
    g_hostname[sizeof g_hostname - 1] = '\0';
    return 0;
bad:
    fprintf(stderr, "buscli: --forward takes HOST:PORT[/udp|/tcp], not '%s'\n", target);
    return -2;
}

static int connect_sink(sink *s, int type)
{
    s->fd = socket(s->addr.ss_family, type | SOCK_CLOEXEC, 0);
    if (s->fd < 0)
        return -1;
    if (connect(s->fd, (const struct sockaddr *)&s->addr, s->addr_len) != 0) {
        (void)close(s->fd);
        s->fd = -1;
        return -1;
    }
    return 0;
}

static void deliver(sink *s, const char *msg, size_t len)
{
    const int type = s->stream ? SOCK_STREAM : SOCK_DGRAM;
    char frame[16];
    int ok;

    if (s->fd < 0 && connect_sink(s, type) != 0) {
        ok = 0;
    } else if (s->stream) {
        const int head = snprintf(frame, sizeof frame, "%u ", (unsigned)len);
        ok = send(s->fd, frame, (size_t)head, MSG_NOSIGNAL) == head &&
             send(s->fd, msg, len, MSG_NOSIGNAL) == (ssize_t)len;
    } else {
        ok = send(s->fd, msg, len, MSG_NOSIGNAL) == (ssize_t)len;
    }
    if (ok) {
        if (s->failing)
            fprintf(stderr, "buscli: %s: delivering again\n", s->what);
        s->failing = 0;
        return;
    }
    if (!s->failing)
        /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
        fprintf(stderr, "buscli: %s: %s; records are lost until it takes them again\n", s->what, strerror(errno));
    s->failing = 1;
    s->lost++;
    if (s->fd >= 0) {
        (void)close(s->fd);
        s->fd = -1;
    }
}

void syslog_hand_on(const log_entry *e)
{
    char msg[2048];
    int n;

    if (g_local_on) {
        /* <PRI>Mmm dd hh:mm:ss TAG[PID]: TEXT, as syslog(3) writes it. */
        char tag[80];
        if (e->pid > 0)
            (void)snprintf(tag, sizeof tag, "%s[%ld]", e->app, e->pid);
        else
            (void)snprintf(tag, sizeof tag, "port%u", e->from);
        n = snprintf(msg, sizeof msg, "<%d>%s %s: %s():%u %s", SYSLOG_FACILITY * 8 + level_severity(e->level),
                     e->bsd_stamp, tag, e->func, e->line, e->text);
        if (n > 0)
            deliver(&g_local, msg, (size_t)n < sizeof msg ? (size_t)n : sizeof msg - 1);
    }
    if (g_remote_on) {
        /* What the kernel vouches for about the sender, when it does. */
        char who[64] = "";
        if (e->has_endpoint)
            (void)snprintf(who, sizeof who, " endpoint=\"%u\" uid=\"%ld\"", e->endpoint, e->uid);
        else if (e->pid > 0)
            (void)snprintf(who, sizeof who, " uid=\"%ld\"", e->uid);
        n = snprintf(msg, sizeof msg,
                     "<%d>1 %s %s %s %s log [" SD_ID " func=\"%s\" line=\"%u\" level=\"%u\" port=\"%u\"%s] %s",
                     SYSLOG_FACILITY * 8 + level_severity(e->level), e->rfc_stamp, g_hostname, e->app, e->procid,
                     e->sd_func, e->line, e->level, e->from, who, e->text);
        if (n > 0)
            deliver(&g_remote, msg, (size_t)n < sizeof msg ? (size_t)n : sizeof msg - 1);
    }
}

int syslog_close(void)
{
    int rc = 0;
    sink *sinks[2] = {&g_local, &g_remote};
    int i;

    for (i = 0; i < 2; i++) {
        if (sinks[i]->lost > 0) {
            fprintf(stderr, "buscli: %s: %lu records not delivered\n", sinks[i]->what, sinks[i]->lost);
            rc = -1;
        }
        if (sinks[i]->fd >= 0)
            (void)close(sinks[i]->fd);
        sinks[i]->fd = -1;
    }
    return rc;
}
