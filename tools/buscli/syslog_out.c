/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* Log records handed on: to the system's syslog socket (a datagram in
 * the form its C library's syslog() sends), and to a central collector as
 * RFC 5424 over UDP or TCP (octet-counted frames, RFC 6587). Each goes
 * through a sink of its own (sink.h): a receiver that stalls or goes away
 * holds up nothing, and what it lost is counted, told once per outage and
 * again at the end. */
#include <errno.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "log_entry.h"
#include "sink.h"

/* Facility "user" (1), as logger's default. */
#define SYSLOG_FACILITY 1
/* The documentation enterprise number (RFC 5612) names our structured data. */
#define SD_ID "bus@32473"
/* What waits for a receiver that is slow or away: some hundreds of records. */
#define SINK_QUEUE_BYTES ((size_t)64 * 1024)

static sink g_local;
static sink g_remote;
static int g_local_on;
static int g_remote_on;
static char g_hostname[256];

int syslog_open_local(const char *path)
{
    struct sockaddr_un un;

    if (strlen(path) >= sizeof un.sun_path) {
        fprintf(stderr, "buscli: --syslog path too long: %s\n", path);
        return -1;
    }
    memset(&un, 0, sizeof un);
    un.sun_family = AF_UNIX;
    strcpy(un.sun_path, path);
    if (sink_init_socket(&g_local, path, SINK_DGRAM, (const struct sockaddr *)&un, (socklen_t)sizeof un,
                         SINK_QUEUE_BYTES) != 0)
        return -1;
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
    int stream;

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
    stream = proto != NULL && strcmp(proto, "/tcp") == 0;
    memset(&hints, 0, sizeof hints);
    hints.ai_socktype = stream ? SOCK_STREAM : SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    rc = getaddrinfo(host, port_text, &hints, &ai);
    if (rc != 0) {
        fprintf(stderr, "buscli: --forward %s: %s\n", target, gai_strerror(rc));
        return -1;
    }
    rc = sink_init_socket(&g_remote, target, stream ? SINK_TCP : SINK_UDP, ai->ai_addr, ai->ai_addrlen,
                          SINK_QUEUE_BYTES);
    freeaddrinfo(ai);
    if (rc != 0)
        return -1;
    g_remote_on = 1;
    if (gethostname(g_hostname, sizeof g_hostname) != 0 || g_hostname[0] == '\0')
        strcpy(g_hostname, "-");
    g_hostname[sizeof g_hostname - 1] = '\0';
    return 0;
bad:
    fprintf(stderr, "buscli: --forward takes HOST:PORT[/udp|/tcp], not '%s'\n", target);
    return -2;
}

void syslog_hand_on(const log_entry *e, uint64_t now)
{
    char msg[2048];
    int n;

    if (g_local_on) {
        /* <PRI>Mmm dd hh:mm:ss TAG[PID]: TEXT, as syslog(3) writes it. */
        char tag[80];
        if (e->sender.pid > 0)
            (void)snprintf(tag, sizeof tag, "%s[%ld]", e->app, e->sender.pid);
        else
            (void)snprintf(tag, sizeof tag, "port%u", e->sender.port);
        n = snprintf(msg, sizeof msg, "<%d>%s %s: %s():%u %s", SYSLOG_FACILITY * 8 + level_severity(e->level),
                     e->bsd_stamp, tag, e->func, e->line, e->msg_text);
        if (n > 0)
            sink_push(&g_local, msg, (size_t)n < sizeof msg ? (size_t)n : sizeof msg - 1, now);
    }
    if (g_remote_on) {
        /* TCP frames are octet-counted: the length, a space, the message. */
        const int head = g_remote.kind == SINK_TCP ? 8 : 0;
        /* What the kernel vouches for about the sender, when it does. */
        char who[64] = "";
        if (e->sender.pid > 0 && e->sender.holds_id)
            (void)snprintf(who, sizeof who, " endpoint=\"%u\" uid=\"%ld\"", e->sender.id, e->sender.uid);
        else if (e->sender.pid > 0)
            (void)snprintf(who, sizeof who, " uid=\"%ld\"", e->sender.uid);
        n = snprintf(msg + head, sizeof msg - (size_t)head,
                     "<%d>1 %s %s %s %s log [" SD_ID " func=\"%s\" line=\"%u\" level=\"%u\" port=\"%u\"%s] %s",
                     SYSLOG_FACILITY * 8 + level_severity(e->level), e->rfc_stamp, g_hostname, e->app, e->procid,
                     e->sd_func, e->line, e->level, e->sender.port, who, e->msg_text);
        if (n <= 0)
            return;
        if ((size_t)n >= sizeof msg - (size_t)head)
            n = (int)(sizeof msg - (size_t)head - 1);
        if (head > 0) {
            char count[16];
            const int c = snprintf(count, sizeof count, "%d ", n);
            memcpy(msg + head - c, count, (size_t)c);
            sink_push(&g_remote, msg + head - c, (size_t)n + (size_t)c, now);
        } else {
            sink_push(&g_remote, msg, (size_t)n, now);
        }
    }
}

/* Where each sink's descriptor stands in the poll array, -1 nowhere. */
static int g_local_slot = -1;
static int g_remote_slot = -1;

int syslog_poll_fds(struct pollfd *p, uint64_t now, int *timeout_ms)
{
    int n = 0;

    g_local_slot = g_remote_slot = -1;
    if (g_local_on && sink_poll_fd(&g_local, &p[n], now, timeout_ms))
        g_local_slot = n++;
    if (g_remote_on && sink_poll_fd(&g_remote, &p[n], now, timeout_ms))
        g_remote_slot = n++;
    return n;
}

/* The revents of a sink's descriptor, if it is still the one polled (a
 * record handed on since may have closed it). */
static short revents_of(const sink *s, const struct pollfd *p, int slot)
{
    if (slot < 0 || s->fd < 0 || p[slot].fd != s->fd)
        return 0;
    return p[slot].revents;
}

void syslog_service(const struct pollfd *p, uint64_t now)
{
    if (g_local_on)
        sink_service(&g_local, revents_of(&g_local, p, g_local_slot), now);
    if (g_remote_on)
        sink_service(&g_remote, revents_of(&g_remote, p, g_remote_slot), now);
}

unsigned long syslog_pending(void)
{
    return (g_local_on ? sink_pending(&g_local) : 0) + (g_remote_on ? sink_pending(&g_remote) : 0);
}

int syslog_close(uint64_t now)
{
    int rc = 0;

    if (g_local_on && sink_finish(&g_local, now) != 0)
        rc = -1;
    if (g_remote_on && sink_finish(&g_remote, now) != 0)
        rc = -1;
    g_local_on = g_remote_on = 0;
    return rc;
}
