/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* Where a monitor's copies come from (see dms_tap_hdr in busline.h).
 *
 * Kernel router: a netlink socket in the monitor group, which the router
 * lets only CAP_NET_ADMIN join; each copy's source port and sender (with
 * SO_PASSCRED) are the kernel's word. The monitor switch is held open for
 * writing while it runs, which tells the senders to copy.
 *
 * Host router: a listener named after this monitor's uid and pid; each
 * sender connects once, and the kernel vouches for who it is
 * (SO_PEERCRED): a monitor takes senders of its own user only, and at most
 * MONITOR_MAX_SENDERS at a time. */
#include <errno.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "buscli.h"
#include "monitor.h"

/* A copy is the header, the netlink header and the longest bus message. */
#define TAP_RECORD_MAX (sizeof(dms_tap_hdr) + DMS_NL_HDR_LEN + DMS_MSG_MAX_SIZE)
#define TAP_RCVBUF (1 << 20)
#define COUNT_PAGE_LEN 4096

static uint8_t g_buf[TAP_RECORD_MAX + 4];

/* who: what refused, "the router's monitor group" or the switch. */
static void say_privilege(const char *who)
{
    fprintf(stderr, "buscli: watching the bus takes CAP_NET_ADMIN (or root): %s refused this process\n", who);
}

/* Checks a record's form; a sound one is copied into *out. */
static int deliver(monitor_tap *t, size_t n, uint32_t pid, uint32_t uid, tap_record **out)
{
    dms_tap_hdr hdr;
    tap_record *rec;

    if (n < sizeof hdr) {
        t->forged++;
        return -1;
    }
    memcpy(&hdr, g_buf, sizeof hdr);
    if (hdr.magic != DMS_TAP_MAGIC || n != sizeof hdr + hdr.len ||
        (hdr.len != 0 && hdr.len < DMS_NL_HDR_LEN + sizeof(dms_msg_hdr))) {
        t->forged++;
        return -1;
    }
    rec = calloc(1, sizeof *rec);
    if (rec == NULL)
        return -1;
    rec->hdr = hdr;
    rec->pid = pid;
    rec->uid = uid;
    if (hdr.len != 0) {
        rec->dgram = malloc(hdr.len);
        if (rec->dgram == NULL) {
            free(rec);
            return -1;
        }
        memcpy(rec->dgram, g_buf + sizeof hdr, hdr.len);
    }
    *out = rec;
    return 0;
}

/* ---- kernel router ---- */

static unsigned long kernel_drops(unsigned long inode)
{
    FILE *f = fopen("/proc/net/netlink", "r");
    char line[256];
    unsigned long drops = 0;

    if (f == NULL)
        return 0;
    while (fgets(line, sizeof line, f) != NULL) {
        unsigned long d;
        unsigned long ino;
        /* NOLINTNEXTLINE(cert-err34-c): the heading and foreign lines are skipped */
        if (sscanf(line, "%*s %*s %*s %*s %*s %*s %*s %*s %lu %lu", &d, &ino) == 2 && ino == inode)
            drops = d;
    }
    (void)fclose(f);
    return drops;
}

static int kernel_open(monitor_tap *t)
{
    struct sockaddr_nl self;
    struct stat st;
    const int one = 1;
    const int rcvbuf = TAP_RCVBUF;
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_DMS);

    if (fd < 0) {
        const char *why = strerror(errno); /* NOLINT(concurrency-mt-unsafe): buscli runs one thread */
        fprintf(stderr, "buscli: no bus router (protocol %u): %s; load dms_router.ko, or use --router host\n",
                NETLINK_DMS, why);
        return -1;
    }
    (void)setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &one, sizeof one);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf) != 0)
        (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    memset(&self, 0, sizeof self);
    self.nl_family = AF_NETLINK;
    self.nl_groups = 1u << (DMS_MONITOR_GROUP - 1);
    if (bind(fd, (const struct sockaddr *)&self, sizeof self) != 0) {
        if (errno == EPERM)
            say_privilege("the router's monitor group");
        else
            /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
            fprintf(stderr, "buscli: cannot join the monitor group: %s\n", strerror(errno));
        (void)close(fd);
        return -1;
    }
    /* Joined first: no copy the switch turns on is missed. */
    t->switch_fd = open(DMS_MONITOR_DEVICE, O_RDWR | O_CLOEXEC);
    if (t->switch_fd < 0) {
        if (errno == EPERM || errno == EACCES)
            say_privilege("the monitor switch " DMS_MONITOR_DEVICE);
        else
            fprintf(stderr, "buscli: no monitor switch %s: %s; load dms_monitor.ko beside the router\n",
                    DMS_MONITOR_DEVICE, strerror(errno)); /* NOLINT(concurrency-mt-unsafe): one thread */
        (void)close(fd);
        return -1;
    }
    t->inode = fstat(fd, &st) == 0 ? (unsigned long)st.st_ino : 0;
    t->fds[0].fd = fd;
    t->fds[0].events = POLLIN;
    t->nfds = 1;
    return 0;
}

static int kernel_read(monitor_tap *t, void (*take)(void *ctx, tap_record *rec), void *ctx)
{
    for (;;) {
        struct sockaddr_nl from;
        struct iovec iov = {g_buf, sizeof g_buf};
        union {
            struct cmsghdr align;
            char bytes[CMSG_SPACE(sizeof(struct ucred))];
        } control;
        struct msghdr msg;
        struct cmsghdr *c;
        struct ucred cred = {0, (uid_t)-1, (gid_t)-1};
        tap_record *rec = NULL;
        ssize_t n;

        memset(&msg, 0, sizeof msg);
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control.bytes;
        msg.msg_controllen = sizeof control.bytes;
        n = recvmsg(t->fds[0].fd, &msg, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0) {
            if (errno == ENOBUFS) {
                /* Copies were lost: the kernel counts them at the socket. */
                const unsigned long drops = kernel_drops(t->inode);
                if (drops > t->dropped)
                    t->dropped = drops;
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return 0;
            return -1;
        }
        for (c = CMSG_FIRSTHDR(&msg); c != NULL; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS)
                memcpy(&cred, CMSG_DATA(c), sizeof cred);
        }
        /* A copy comes from the socket that sent the datagram: any
         * other source port in its header is not the sender's. */
        if (from.nl_pid == 0 || (size_t)n > sizeof g_buf ||
            deliver(t, (size_t)n, (uint32_t)cred.pid, (uint32_t)cred.uid, &rec) != 0)
            continue;
        if (rec->hdr.src_port != 0 && rec->hdr.src_port != from.nl_pid) {
            t->forged++;
            free(rec->dgram);
            free(rec);
            continue;
        }
        rec->hdr.src_port = from.nl_pid;
        take(ctx, rec);
    }
}

/* ---- host router ---- */

static socklen_t host_tap_address(struct sockaddr_un *addr, uint32_t uid, uint32_t pid)
{
    int n;

    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    n = snprintf(addr->sun_path + 1, sizeof addr->sun_path - 1, DMS_HOST_TAP_NAME "%08x/%08x", (unsigned)uid,
                 (unsigned)pid);
    return (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + (size_t)n);
}

static void process_name(uint32_t pid, char *out, size_t size)
{
    char path[64];
    FILE *f;

    (void)snprintf(path, sizeof path, "/proc/%u/comm", (unsigned)pid);
    out[0] = '\0';
    f = fopen(path, "r");
    if (f != NULL) {
        if (fgets(out, (int)size, f) != NULL)
            out[strcspn(out, "\n")] = '\0';
        (void)fclose(f);
    }
}

/* The name is taken: say who holds it, as the kernel vouches. */
static void say_holder(const struct sockaddr_un *addr, socklen_t len)
{
    struct ucred peer;
    socklen_t peer_len = sizeof peer;
    char comm[32];
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);

    if (fd >= 0 && connect(fd, (const struct sockaddr *)addr, len) == 0 &&
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_len) == 0) {
        process_name((uint32_t)peer.pid, comm, sizeof comm);
        fprintf(stderr, "buscli: the tap name @%s is held by uid %u (pid %ld%s%s)\n", addr->sun_path + 1,
                (unsigned)peer.uid, (long)peer.pid, comm[0] ? ", " : "", comm);
    } else {
        fprintf(stderr, "buscli: the tap name @%s is held by another socket\n", addr->sun_path + 1);
    }
    if (fd >= 0)
        (void)close(fd);
}

static int host_open(monitor_tap *t)
{
    struct sockaddr_un addr;
    const socklen_t len = host_tap_address(&addr, (uint32_t)geteuid(), (uint32_t)getpid());
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);

    if (fd < 0 || bind(fd, (const struct sockaddr *)&addr, len) != 0 || listen(fd, 128) != 0) {
        if (errno == EADDRINUSE)
            say_holder(&addr, len);
        else
            /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
            fprintf(stderr, "buscli: cannot open the bus tap: %s\n", strerror(errno));
        if (fd >= 0)
            (void)close(fd);
        return -1;
    }
    t->fds[0].fd = fd;
    t->fds[0].events = POLLIN;
    t->nfds = 1;
    return 0;
}

static void host_accept(monitor_tap *t)
{
    const uid_t self = geteuid();
    int fd;

    while ((fd = accept4(t->fds[0].fd, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
        struct ucred peer;
        socklen_t peer_len = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_len) != 0 || peer.uid != self ||
            t->nfds >= 1 + MONITOR_MAX_SENDERS) {
            (void)close(fd);
            t->refused++;
            continue;
        }
        t->fds[t->nfds].fd = fd;
        t->fds[t->nfds].events = POLLIN;
        t->fds[t->nfds].revents = 0;
        t->senders[t->nfds].pid = (uint32_t)peer.pid;
        t->senders[t->nfds].uid = (uint32_t)peer.uid;
        t->senders[t->nfds].dropped = 0;
        t->senders[t->nfds].page = NULL;
        t->nfds++;
    }
}

static uint32_t sender_dropped(const tap_sender *s)
{
    return s->page != NULL ? *s->page : s->dropped;
}

static void host_forget(monitor_tap *t, int i)
{
    tap_sender *s = &t->senders[i];

    t->dropped += sender_dropped(s);
    if (s->page != NULL)
        (void)munmap((void *)s->page, COUNT_PAGE_LEN);
    (void)close(t->fds[i].fd);
    t->nfds--;
    t->fds[i] = t->fds[t->nfds];
    t->senders[i] = t->senders[t->nfds];
}

/* The sender's count page, when it is one: sealed against shrinking, so
 * that reading it can never fault. */
static void map_count_page(tap_sender *s, int fd)
{
    struct stat st;
    void *page;
    const int seals = fcntl(fd, F_GET_SEALS);

    if (s->page != NULL || seals < 0 || !(seals & F_SEAL_SHRINK) || fstat(fd, &st) != 0 || st.st_size < COUNT_PAGE_LEN)
        return;
    page = mmap(NULL, COUNT_PAGE_LEN, PROT_READ, MAP_SHARED, fd, 0);
    if (page != MAP_FAILED)
        s->page = page;
}

/* Takes the descriptors a record carried: a count page is kept mapped,
 * every descriptor closed. */
static void take_descriptors(tap_sender *s, struct msghdr *msg)
{
    struct cmsghdr *c;

    for (c = CMSG_FIRSTHDR(msg); c != NULL; c = CMSG_NXTHDR(msg, c)) {
        size_t n;
        size_t k;
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (k = 0; k < n; k++) {
            int fd;
            memcpy(&fd, CMSG_DATA(c) + k * sizeof fd, sizeof fd);
            map_count_page(s, fd);
            (void)close(fd);
        }
    }
}

static void host_read_sender(monitor_tap *t, int i, void (*take)(void *ctx, tap_record *rec), void *ctx)
{
    tap_sender *s = &t->senders[i];

    for (;;) {
        tap_record *rec = NULL;
        struct iovec iov = {g_buf, sizeof g_buf};
        union {
            struct cmsghdr align;
            char bytes[CMSG_SPACE(4 * sizeof(int))];
        } control;
        struct msghdr msg;
        ssize_t n;

        memset(&msg, 0, sizeof msg);
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control.bytes;
        msg.msg_controllen = sizeof control.bytes;
        n = recvmsg(t->fds[i].fd, &msg, MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            host_forget(t, i);
            return;
        }
        if (n < 0)
            return;
        take_descriptors(s, &msg);
        if ((size_t)n > sizeof g_buf || deliver(t, (size_t)n, s->pid, s->uid, &rec) != 0)
            continue;
        if (rec->hdr.dropped > s->dropped)
            s->dropped = rec->hdr.dropped;
        if (rec->hdr.seq == 0) { /* the first record: the count page alone */
            free(rec);
            continue;
        }
        take(ctx, rec);
    }
}

/* ---- either ---- */

int tap_open(monitor_tap *t)
{
    t->switch_fd = -1;
    return t->kernel ? kernel_open(t) : host_open(t);
}

uint64_t tap_dropped(const monitor_tap *t)
{
    uint64_t dropped = t->dropped;
    int i;

    for (i = 1; !t->kernel && i < t->nfds; i++)
        dropped += sender_dropped(&t->senders[i]);
    return dropped;
}

void tap_close(monitor_tap *t)
{
    if (t->kernel && t->nfds > 0) {
        const unsigned long drops = kernel_drops(t->inode);
        if (drops > t->dropped)
            t->dropped = drops;
    }
    while (!t->kernel && t->nfds > 1)
        host_forget(t, t->nfds - 1);
    if (t->nfds > 0)
        (void)close(t->fds[0].fd);
    t->nfds = 0;
    if (t->switch_fd >= 0)
        (void)close(t->switch_fd);
    t->switch_fd = -1;
}

int tap_read(monitor_tap *t, void (*take)(void *ctx, tap_record *rec), void *ctx)
{
    int i;

    /* A lost copy shows as an error on the socket (POLLERR), read there. */
    if (t->kernel)
        return t->fds[0].revents != 0 ? kernel_read(t, take, ctx) : 0;
    /* Every sender's queue before the listener: the last one moves into a
     * slot already read. */
    for (i = t->nfds - 1; i >= 1; i--) {
        if (t->fds[i].revents != 0)
            host_read_sender(t, i, take, ctx);
    }
    if (t->fds[0].revents & POLLIN)
        host_accept(t);
    return 0;
}
