/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* monitor [MID...]: every message on the bus, unicast and multicast and
 * log records, as the host router's tap hands them over (see
 * DMS_HOST_TAP_NAME in busline.h): time, sender, addressee, mid, length,
 * payload. Filters by mid, --from and --to; --pcap writes a capture. */
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <corekit/clock/clock.h>

#include "buscli.h"
#include "pcap.h"
#include "services.h"

/* Senders connect one socket each: a bound on what they can make us hold. */
#define MONITOR_MAX_SENDERS 256

/* Listens on a Unix socket whose name carries the user's id, takes connections from senders and
   prints each datagram copy that passes the filters, as text or JSON, optionally adding it to a
   capture. Setup fills one monitor struct, which the poll loop then shares with the functions it
   calls. In each round, readable senders are drained by one record each before new connections are
   accepted. A record goes from the socket through a length clamp and the filters to the output.
   The loop ends on a signal, a reached count or a timeout. */
static volatile sig_atomic_t g_stop;

static void on_signal(int sig)
{
    (void)sig;
    /* Only a flag is set here, since little else is allowed in a signal handler; the poll loop
       tests it on each round. */
    g_stop = 1;
}

typedef struct monitor {
    const buscli_options *opt;
    uint32_t mids[64];
    int mid_count;
    FILE *pcap;
    long shown;
    /* Slot 0 is the listener, and slots 1 to nfds - 1 are connected senders, kept without gaps. */
    struct pollfd fds[1 + MONITOR_MAX_SENDERS];
    int nfds;
} monitor;

static int open_tap(void)
{
    struct sockaddr_un addr;
    socklen_t len;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int n;

    if (fd < 0)
        return -1;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    /* Writing from sun_path + 1 leaves a leading zero byte, which puts the name in Linux's
       abstract namespace: no file appears, and the name goes away with the socket. Uid 1000 gives
       the suffix 000003e8. */
    n = snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1, DMS_HOST_TAP_NAME "%08x", (unsigned)geteuid());
    /* An abstract name is as long as the length says, so trailing zero bytes would become part of
       it; only the leading zero and the n characters are counted. */
    len = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + (size_t)n);
    if (bind(fd, (const struct sockaddr *)&addr, len) != 0 || listen(fd, 64) != 0) {
        /* close() may overwrite errno, which the caller needs to tell EADDRINUSE from other
           failures. */
        const int err = errno;
        (void)close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

static int wanted(const monitor *m, uint32_t mid, uint32_t from, const dms_tap_hdr *tap)
{
    int i;

    /* A zero in from or to means no filter. All the filters set must match, while one match in the
       mid list is enough. */
    if (m->opt->from != 0 && from != m->opt->from)
        return 0;
    if (m->opt->to != 0 && tap->dst_port != m->opt->to)
        return 0;
    if (m->mid_count == 0)
        return 1;
    for (i = 0; i < m->mid_count; i++) {
        if (m->mids[i] == mid)
            return 1;
    }
    return 0;
}

static void show(monitor *m, const dms_tap_hdr *tap, const uint8_t *dgram)
{
    dms_msg_hdr hdr;
    char now[40];
    char to[24];
    uint32_t len;

    if (tap->len < DMS_NL_HDR_LEN + sizeof hdr)
        return;
    memcpy(&hdr, dgram + DMS_NL_HDR_LEN, sizeof hdr);
    len = hdr.msg_len;
    /* The length the message claims may exceed what arrived. If the two headers took 40 bytes, a
       tap->len of 100 with a msg_len of 80 would give 60. */
    if (DMS_NL_HDR_LEN + sizeof hdr + len > tap->len)
        len = tap->len - DMS_NL_HDR_LEN - (uint32_t)sizeof hdr; /* show what is there */
    if (!wanted(m, hdr.mid, hdr.src_id, tap))
        return;
    /* The capture gets the datagram without the tap header, and only after the filters. */
    if (m->pcap != NULL)
        pcap_write(m->pcap, dgram, tap->len);
    format_now(now, sizeof now);
    if (tap->dst_groups != 0)
        (void)snprintf(to, sizeof to, "groups 0x%x", tap->dst_groups);
    else
        (void)snprintf(to, sizeof to, "%u", tap->dst_port);
    if (m->opt->json) {
        fprintf(buscli_data, "{\"time\":\"%s\",\"from\":%u,\"port\":%u,\"to\":%u,\"groups\":%u,\"mid\":%u,\"len\":%u",
                now, hdr.src_id, tap->src_port, tap->dst_port, tap->dst_groups, hdr.mid, len);
        decode_append(buscli_data, hdr.src_id, tap->dst_port, hdr.mid, dgram + DMS_NL_HDR_LEN + sizeof hdr, len, 1);
        fputs("}\n", buscli_data);
    } else {
        fprintf(buscli_data, "%s from %u to %s mid %u len %u ", now, hdr.src_id, to, hdr.mid, len);
        print_payload(buscli_data, dgram + DMS_NL_HDR_LEN + sizeof hdr, len);
        decode_append(buscli_data, hdr.src_id, tap->dst_port, hdr.mid, dgram + DMS_NL_HDR_LEN + sizeof hdr, len, 0);
        fputc('\n', buscli_data);
    }
    (void)fflush(buscli_data);
    m->shown++;
}

static void read_sender(monitor *m, int i)
{
    static uint8_t buf[sizeof(dms_tap_hdr) + DMS_NL_HDR_LEN + DMS_MSG_MAX_SIZE + 4];
    dms_tap_hdr tap;
    const ssize_t n = recv(m->fds[i].fd, buf, sizeof buf, MSG_DONTWAIT);

    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        (void)close(m->fds[i].fd);
        /* The last entry fills the gap, so order is not kept. The caller must walk downwards, so
           that the entry moved here has already been handled. */
        m->fds[i] = m->fds[--m->nfds];
        return;
    }
    /* This also covers n = -1 after EAGAIN or EINTR: the cast keeps the comparison signed, and the
       sender stays connected. */
    if (n < (ssize_t)sizeof tap)
        return;
    memcpy(&tap, buf, sizeof tap);
    /* From here on tap.len never exceeds the bytes received, which show() relies on for its
       bounds. */
    if (tap.len > (size_t)n - sizeof tap)
        tap.len = (uint32_t)((size_t)n - sizeof tap);
    show(m, &tap, buf + sizeof tap);
}

static void accept_senders(monitor *m)
{
    int fd;

    while ((fd = accept4(m->fds[0].fd, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
        /* Surplus connections are accepted and closed at once; left pending, they would keep the
           listener readable and poll() would return immediately each time. */
        if (m->nfds >= 1 + MONITOR_MAX_SENDERS) {
            (void)close(fd);
            continue;
        }
        m->fds[m->nfds].fd = fd;
        m->fds[m->nfds].events = POLLIN;
        m->nfds++;
    }
}

static void run(monitor *m)
{
    const uint64_t end = ostk_get_us() / 1000 + m->opt->timeout_ms;
    int i;

    while (!g_stop && (m->opt->count == 0 || m->shown < m->opt->count)) {
        if (m->opt->timeout > 0 && ostk_get_us() / 1000 >= end)
            return;
        /* The 100 ms limit lets the deadline be checked on a quiet bus: a 250 ms timeout ends
           after about 300 ms. A signal makes poll() return -1, and the loop condition then sees
           the flag. */
        if (poll(m->fds, (nfds_t)m->nfds, 100) <= 0)
            continue;
        for (i = m->nfds - 1; i >= 1; i--) {
            if (m->fds[i].revents != 0)
                read_sender(m, i);
        }
        /* Accepting comes last because new slots have no revents from this poll(). */
        if (m->fds[0].revents & POLLIN)
            accept_senders(m);
    }
}

int buscli_monitor(const buscli_options *opt, int argc, char **argv)
{
    /* Static storage starts zeroed, so pcap stays NULL unless a capture is opened. */
    static monitor m;
    /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
    const char *router = getenv("BUSLINE_ROUTER");
    struct sigaction sa;
    int i;

    m.opt = opt;
    /* Checked before parsing, as the loop below writes straight into the fixed array. */
    if (argc > (int)(sizeof m.mids / sizeof m.mids[0])) {
        fprintf(stderr, "buscli: monitor takes at most %u MIDs\n", (unsigned)(sizeof m.mids / sizeof m.mids[0]));
        return BUSCLI_USAGE;
    }
    for (i = 0; i < argc; i++) {
        if (parse_u32(argv[i], "MID", &m.mids[i]) != 0)
            return BUSCLI_USAGE;
    }
    m.mid_count = argc;
    if (router == NULL || strcmp(router, "host") != 0) {
        /* The kernel hands only a fixed list of netlink protocols to its
         * monitor devices (nlmon), and the bus's 30 is not on it. */
        fprintf(stderr,
                "buscli: monitor reads the host router's tap (--router host); the kernel's netlink\n"
                "buscli: monitor device (nlmon) does not pass the bus's protocol %u\n",
                NETLINK_DMS);
        return BUSCLI_FAILED;
    }
    if (opt->pcap != NULL && pcap_open(opt->pcap, &m.pcap) != 0)
        return BUSCLI_FAILED;
    m.fds[0].fd = open_tap();
    m.fds[0].events = POLLIN;
    m.nfds = 1;
    if (m.fds[0].fd < 0) {
        /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
        fprintf(stderr, "buscli: cannot open the bus tap: %s%s\n", strerror(errno),
                errno == EADDRINUSE ? " (another monitor of this user runs)" : "");
        if (m.pcap != NULL)
            (void)fclose(m.pcap);
        return BUSCLI_FAILED;
    }
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGTERM, &sa, NULL);
    fprintf(stderr, "buscli: monitoring the bus of this user\n");
    run(&m);
    for (i = 0; i < m.nfds; i++)
        (void)close(m.fds[i].fd);
    /* fclose() writes out what is still buffered, so a full disk may only show here. */
    if (m.pcap != NULL && fclose(m.pcap) != 0) {
        fprintf(stderr, "buscli: %s: write error\n", opt->pcap);
        return BUSCLI_FAILED;
    }
    return BUSCLI_OK;
}
