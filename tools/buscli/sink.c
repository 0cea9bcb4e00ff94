/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* Outputs that never hold up the collector: every write is one that does
 * not wait, every connect runs in the background, and a record counts as
 * delivered only when the other side has it (TCP: acknowledged; UDP: not
 * refused). */
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "sink.h"

/* A connection attempt that has not finished by then is given up. */
#define CONNECT_TIMEOUT_MS 5000u
#define BACKOFF_FIRST_MS 200u
#define BACKOFF_MAX_MS 5000u
/* UDP: a datagram not refused within this long has likely arrived. */
#define REFUSAL_WAIT_MS 500u

static uint32_t record_len(const sink *s, size_t pos)
{
    uint32_t len;

    memcpy(&len, s->buf + pos, sizeof len);
    return len;
}

static void tell_outage(sink *s, const char *why)
{
    if (!s->failing)
        fprintf(stderr, "buscli: %s: %s; records are lost until it takes them again\n", s->what, why);
    s->failing = 1;
    s->recovered_mark = s->delivered;
}

static void lose(sink *s, unsigned long n, const char *why)
{
    s->lost += n;
    s->lost_in_outage += n;
    tell_outage(s, why);
}

/* The outage ends once records go through again and the queue has room. */
static void check_recovered(sink *s, uint64_t now)
{
    if (!s->failing || s->delivered <= s->recovered_mark || s->end - s->start > s->cap / 2)
        return;
    if (s->kind == SINK_UDP && now - s->last_refusal < REFUSAL_WAIT_MS)
        return;
    fprintf(stderr, "buscli: %s: delivering again (%lu records lost)\n", s->what, s->lost_in_outage);
    s->failing = 0;
    s->lost_in_outage = 0;
}

/* The first record leaves the queue: it reached the other side. */
static void pop_record(sink *s)
{
    const size_t next = s->start + sizeof(uint32_t) + record_len(s, s->start);

    if (s->wpos == s->start) {
        s->wpos = next;
        s->woff = 0;
    }
    s->start = next;
    s->queued--;
    s->delivered++;
    if (s->start == s->end) {
        s->start = s->wpos = s->end = 0;
        s->woff = 0;
    }
}

/* TCP: every record whose bytes the peer acknowledged is delivered. */
static void release_acked(sink *s)
{
    int unacked = 0;
    size_t acked;

    if (s->kind != SINK_TCP || s->fd < 0 || ioctl(s->fd, TIOCOUTQ, &unacked) != 0 || unacked < 0)
        return;
    acked = s->inflight > (size_t)unacked ? s->inflight - (size_t)unacked : 0;
    while (s->start != s->wpos) {
        const size_t len = record_len(s, s->start);
        if (len > acked)
            break;
        acked -= len;
        s->inflight -= len;
        pop_record(s);
    }
}

static void close_fd(sink *s)
{
    if (s->fd >= 0 && s->fd != s->own_fd)
        (void)close(s->fd);
    s->fd = -1;
    s->connecting = 0;
}

/* The descriptor failed. Standard output ends the printing; a socket is
 * connected again later, and TCP sends again what was not acknowledged. */
static void fail(sink *s, int err, uint64_t now)
{
    if (!s->reconnects) {
        /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
        fprintf(stderr, "buscli: %s: %s; still collecting\n", s->what, strerror(err));
        s->closed = 1;
        s->start = s->wpos = s->end = s->woff = 0;
        s->queued = 0;
        return;
    }
    /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
    tell_outage(s, strerror(err));
    release_acked(s);
    close_fd(s);
    s->wpos = s->start;
    s->woff = 0;
    s->inflight = 0;
    s->retry_at = now + s->backoff;
    s->backoff = s->backoff * 2 > BACKOFF_MAX_MS ? BACKOFF_MAX_MS : s->backoff * 2;
}

/* UDP: each refusal the kernel queued is one datagram that did not
 * arrive. */
static void count_refusals(sink *s, uint64_t now)
{
    unsigned long refused = 0;
    int err;
    socklen_t len = sizeof err;

    for (;;) {
        char data[64];
        char control[512];
        struct iovec iov = {data, sizeof data};
        struct msghdr m;
        memset(&m, 0, sizeof m);
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        if (recvmsg(s->fd, &m, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
            break;
        refused++;
    }
    (void)getsockopt(s->fd, SOL_SOCKET, SO_ERROR, &err, &len); /* the queue told it all */
    if (refused == 0)
        return;
    s->delivered -= refused < s->delivered ? refused : s->delivered;
    s->last_refusal = now;
    lose(s, refused, "Connection refused");
    s->recovered_mark = s->delivered;
}

static ssize_t write_some(sink *s, const uint8_t *data, size_t len)
{
    if (s->kind == SINK_TCP || s->kind == SINK_DGRAM || s->kind == SINK_UDP || s->is_socket)
        return send(s->fd, data, len, MSG_DONTWAIT | MSG_NOSIGNAL);
    return write(s->fd, data, len);
}

/* Writes queued records until the descriptor would wait. */
static void flush(sink *s, uint64_t now)
{
    int retried = 0;

    if (s->closed || s->fd < 0 || s->connecting)
        return;
    if (s->kind == SINK_UDP)
        count_refusals(s, now);
    while (s->wpos < s->end) {
        const size_t len = record_len(s, s->wpos);
        const uint8_t *data = s->buf + s->wpos + sizeof(uint32_t);
        const ssize_t n = write_some(s, data + s->woff, len - s->woff);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n < 0 && s->kind == SINK_UDP && errno == ECONNREFUSED && !retried) {
            /* An earlier datagram's refusal, told here: it is in the
             * queue counted above; this one was not sent. */
            count_refusals(s, now);
            retried = 1;
            continue;
        }
        if (n < 0) {
            fail(s, errno, now);
            return;
        }
        retried = 0;
        s->woff += (size_t)n;
        if (s->kind == SINK_TCP)
            s->inflight += (size_t)n;
        if (s->woff < len)
            continue;
        if (s->kind == SINK_TCP) {
            s->wpos += sizeof(uint32_t) + len;
            s->woff = 0;
        } else {
            pop_record(s);
        }
    }
    release_acked(s);
}

static void start_connect(sink *s, uint64_t now)
{
    const int type = s->kind == SINK_TCP ? SOCK_STREAM : SOCK_DGRAM;
    const int on = 1;

    s->fd = socket(s->addr.ss_family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s->fd < 0) {
        fail(s, errno, now);
        return;
    }
    if (s->kind == SINK_UDP) {
        /* Refusals queued one by one, so each lost datagram is counted. */
        if (s->addr.ss_family == AF_INET6)
            (void)setsockopt(s->fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
        else
            (void)setsockopt(s->fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    }
    if (connect(s->fd, (const struct sockaddr *)&s->addr, s->addr_len) == 0)
        return;
    if (errno == EINPROGRESS) {
        s->connecting = 1;
        s->connect_till = now + CONNECT_TIMEOUT_MS;
        return;
    }
    fail(s, errno, now);
}

/* A connect under way: done, failed or timed out. */
static void finish_connect(sink *s, short revents, uint64_t now)
{
    int err = 0;
    socklen_t len = sizeof err;

    if (!(revents & (POLLOUT | POLLERR | POLLHUP))) {
        if (now >= s->connect_till)
            fail(s, ETIMEDOUT, now);
        return;
    }
    if (getsockopt(s->fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        err = errno;
    if (err != 0) {
        fail(s, err, now);
        return;
    }
    s->connecting = 0;
    s->backoff = BACKOFF_FIRST_MS;
}

/* TCP: the collector never reads from its peer, so a readable socket
 * means the peer closed it (or sent bytes, which are dropped). */
static void check_peer(sink *s, uint64_t now)
{
    char junk[256];
    ssize_t n;

    while ((n = recv(s->fd, junk, sizeof junk, MSG_DONTWAIT)) > 0)
        ;
    if (n == 0)
        fail(s, ECONNRESET, now);
    else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        fail(s, errno, now);
}

static int init_queue(sink *s, const char *what, size_t cap)
{
    memset(s, 0, sizeof *s);
    s->what = what;
    s->fd = -1;
    s->own_fd = -1;
    s->backoff = BACKOFF_FIRST_MS;
    /* Zeroed, so that the queue's memory is taken now, not as it fills. */
    s->buf = calloc(1, cap);
    s->cap = cap;
    if (s->buf == NULL) {
        fprintf(stderr, "buscli: out of memory\n");
        return -1;
    }
    memset(s->buf, 0, cap);
    return 0;
}

int sink_init_fd(sink *s, const char *what, int fd, size_t cap)
{
    struct stat st;
    char path[40];
    int own;

    if (init_queue(s, what, cap) != 0)
        return -1;
    s->fd = fd;
    s->own_fd = fd;
    s->kind = SINK_FILE;
    if (fstat(fd, &st) != 0 || S_ISREG(st.st_mode))
        return 0;
    if (S_ISSOCK(st.st_mode)) {
        s->kind = SINK_STREAM;
        s->is_socket = 1;
        return 0;
    }
    /* A pipe or a terminal: a description of its own that does not wait
     * (the shared one stays as it was for whoever else writes to it). */
    (void)snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    own = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (own < 0)
        return 0; /* no /proc: written as a file, which may wait */
    s->fd = own;
    s->kind = SINK_STREAM;
    return 0;
}

int sink_init_socket(sink *s, const char *what, enum sink_kind kind, const struct sockaddr *addr, socklen_t len,
                     size_t cap)
{
    if (init_queue(s, what, cap) != 0)
        return -1;
    s->kind = kind;
    s->reconnects = 1;
    s->fails_run = 1;
    memcpy(&s->addr, addr, len);
    s->addr_len = len;
    return 0;
}

void sink_push(sink *s, const void *record, size_t len, uint64_t now)
{
    const uint32_t len32 = (uint32_t)len;
    const size_t need = sizeof len32 + len;

    if (s->closed)
        return;
    if (s->end + need > s->cap && s->start > 0) {
        memmove(s->buf, s->buf + s->start, s->end - s->start);
        s->wpos -= s->start;
        s->end -= s->start;
        s->start = 0;
    }
    if (s->end + need > s->cap) {
        lose(s, 1, "not keeping up");
        return;
    }
    memcpy(s->buf + s->end, &len32, sizeof len32);
    memcpy(s->buf + s->end + sizeof len32, record, len);
    s->end += need;
    s->queued++;
    flush(s, now);
    check_recovered(s, now);
}

static int wait_at_most(int timeout_ms, uint64_t now, uint64_t at)
{
    const uint64_t left = at > now ? at - now : 0;

    return timeout_ms < 0 || left < (uint64_t)timeout_ms ? (int)left : timeout_ms;
}

int sink_poll_fd(sink *s, struct pollfd *p, uint64_t now, int *timeout_ms)
{
    p->fd = -1;
    p->events = 0;
    p->revents = 0;
    if (s->closed || s->kind == SINK_FILE)
        return 0;
    if (s->fd < 0) {
        if (s->reconnects)
            *timeout_ms = wait_at_most(*timeout_ms, now, s->retry_at);
        return 0;
    }
    p->fd = s->fd;
    if (s->connecting) {
        p->events = POLLOUT;
        *timeout_ms = wait_at_most(*timeout_ms, now, s->connect_till);
        return 1;
    }
    if (s->wpos < s->end)
        p->events |= POLLOUT;
    if (s->kind == SINK_TCP) {
        p->events |= POLLIN;
        if (s->inflight > 0) /* acknowledgements come without an event */
            *timeout_ms = wait_at_most(*timeout_ms, now, now + 20);
    }
    if (s->failing && s->kind == SINK_UDP)
        *timeout_ms = wait_at_most(*timeout_ms, now, s->last_refusal + REFUSAL_WAIT_MS);
    return 1;
}

void sink_service(sink *s, short revents, uint64_t now)
{
    if (s->closed)
        return;
    if (s->fd < 0) {
        if (!s->reconnects || now < s->retry_at)
            return;
        start_connect(s, now);
        if (s->fd < 0)
            return;
    }
    if (s->connecting) {
        finish_connect(s, revents, now);
        if (s->fd < 0 || s->connecting)
            return;
    }
    if (s->kind == SINK_TCP && (revents & (POLLIN | POLLHUP | POLLERR))) {
        check_peer(s, now);
        if (s->fd < 0)
            return;
    }
    flush(s, now);
    check_recovered(s, now);
}

unsigned long sink_pending(const sink *s)
{
    return s->closed ? 0 : s->queued;
}

int sink_finish(sink *s, uint64_t now)
{
    int rc = 0;

    if (s->kind == SINK_UDP && s->fd >= 0)
        count_refusals(s, now);
    release_acked(s);
    if (s->kind == SINK_TCP && s->fd >= 0 && sink_pending(s) > 0) {
        /* What the peer has not acknowledged is counted lost: the close
         * must not send it after all, so the connection is reset. */
        const struct linger now_and_for_good = {1, 0};
        (void)setsockopt(s->fd, SOL_SOCKET, SO_LINGER, &now_and_for_good, sizeof now_and_for_good);
    }
    s->lost += sink_pending(s);
    if (s->lost > 0) {
        fprintf(stderr, "buscli: %s: %lu records not delivered\n", s->what, s->lost);
        rc = s->fails_run ? -1 : 0;
    }
    close_fd(s);
    free(s->buf);
    s->buf = NULL;
    return rc;
}
