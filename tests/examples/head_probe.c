/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* head_probe: clients of the camera-head service for its tests.
 *
 *   head_probe ID probe HZ COUNT      COUNT status requests at HZ; each
 *                                     answer is due before the next request
 *   head_probe ID watch HZ SECONDS    the same until SECONDS have passed; a
 *                                     request the service was not there to
 *                                     take (send refused) is not due; each
 *                                     missed answer is printed with its time
 *                                     (seconds since boot, as /proc/uptime)
 *   head_probe ID flood SECONDS       status requests as fast as the bus
 *                                     takes them, never reading an answer
 *   head_probe ID calibrations AXIS N N calibrations of AXIS, the status
 *                                     asked without pause while each runs
 *   head_probe ID stops HZ COUNT      as probe, with COUNT stop commands
 *                                     (each logged by the service) instead
 *   head_probe ID swamp SECONDS       records of the wrong size to the log
 *                                     collector as fast as the bus takes
 *                                     them: its queue stays full
 *   head_probe ID chatter SECONDS     an advertisement to every endpoint
 *                                     every 10 ms: the bus never quiet
 *   head_probe ID storm RECORDS       one of many services starting at once:
 *                                     serves its socket for 300 ms, then
 *                                     pushes RECORDS log records "storm ID
 *                                     record N", serving it for 1 ms
 *                                     between them, and goes on pushing
 *                                     for up to 5 s more while none was
 *                                     sent (it has not learned of the
 *                                     collector yet); prints how many
 *                                     msg_push_log sent
 *   head_probe ID intruder SECONDS    another local user (uid 65534) on the
 *                                     bus: moves the pan axis, forges log
 *                                     records, advertises from many ports,
 *                                     probes, binds the service's id and the
 *                                     bus groups; prints what it met
 *   head_probe ID hostile SECONDS     malformed datagrams to the service and
 *                                     the log collector: random bytes, bus
 *                                     headers that lie, good messages of
 *                                     the wrong size
 *
 * probe, watch and calibrations exit 0 when every answer came and the head
 * said nothing impossible, 1 when not. */
#include <errno.h>
#include <grp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <busline/busline.h>
#include <corekit/clock/clock.h>

#include "camera_head.h"
#include "head_client.h"

static uint32_t g_seq;
static head_status g_published[64]; /* the publications of one round */
static unsigned g_publications;

static void on_published(const head_status *status)
{
    if (g_publications < sizeof g_published / sizeof g_published[0])
        g_published[g_publications++] = *status;
}

static uint64_t now_us(void)
{
    return ostk_get_us();
}

/* Dispatches what arrives until the deadline or until *seq is want. */
static void pump_until(uint64_t deadline_us, const uint32_t *seq, uint32_t want)
{
    struct pollfd p;
    p.fd = msg_get_fd();
    p.events = POLLIN;
    while (*seq != want) {
        uint64_t now = now_us();
        if (now >= deadline_us)
            return;
        p.revents = 0;
        if (poll(&p, 1, (int)((deadline_us - now + 999) / 1000)) == 1)
            msg_recv_handler(p.fd);
    }
}

static int send_status_request(uint32_t seq)
{
    head_command cmd;
    memset(&cmd, 0, sizeof cmd);
    cmd.seq = seq;
    return msg_sendto(HEAD_MID_STATUS_REQUEST, &cmd, sizeof cmd, CAMERA_HEAD_ID);
}

static int send_stop(uint32_t seq)
{
    head_command cmd;
    memset(&cmd, 0, sizeof cmd);
    cmd.seq = seq;
    return msg_sendto(HEAD_MID_STOP, &cmd, sizeof cmd, CAMERA_HEAD_ID);
}

/* Status requests (or stop commands, with stops) at hz for count requests
 * or until the end time; prints the figures. 0 when every due answer came
 * before the next request. */
static int probe(unsigned hz, unsigned count, uint64_t end_us, int print_misses, int stops)
{
    const uint32_t *answered_seq = stops ? &g_reply.seq : &g_answer.seq;
    const uint64_t period = 1000000u / hz;
    uint64_t next = now_us(), worst = 0, total = 0;
    unsigned sent = 0, due = 0, answered = 0;
    while (count ? sent < count : now_us() < end_us) {
        uint64_t start = now_us();
        uint32_t seq = ++g_seq;
        sent++;
        if ((stops ? send_stop(seq) : send_status_request(seq)) == 0) {
            due++;
            pump_until(next + period, answered_seq, seq);
            if (*answered_seq == seq) {
                uint64_t took = now_us() - start;
                answered++;
                total += took;
                worst = took > worst ? took : worst;
            } else if (print_misses) {
                /* The clock of /proc/uptime, which shell scripts read. */
                struct timespec since_boot;
                clock_gettime(CLOCK_BOOTTIME, &since_boot);
                printf("missed answer %u sent at %lld.%02ld\n", seq, (long long)since_boot.tv_sec,
                       since_boot.tv_nsec / 10000000L);
            }
        }
        next += period;
        pump_until(next, answered_seq, 0); /* late answers are taken in, not counted */
    }
    printf("probe: %u of %u due answers in time (%u sent), mean %.2f ms, max %.2f ms\n", answered, due, sent,
           answered ? (double)total / answered / 1000.0 : 0.0, (double)worst / 1000.0);
    /* In a run of count requests every one is due: the service is there. */
    return answered == due && (count == 0 || due == sent) ? 0 : 1;
}

/* Never reads: its queue fills and every later answer to it is refused. */
static int flood(unsigned seconds)
{
    const uint64_t end = now_us() + (uint64_t)seconds * 1000000u;
    unsigned long sent = 0, refused = 0;
    while (now_us() < end) {
        if (send_status_request(++g_seq) == 0)
            sent++;
        else
            refused++;
    }
    printf("flood: %lu requests sent, %lu not taken\n", sent, refused);
    return 0;
}

/* A hostile flooder of the collector, of the bus's own user. */
static int swamp(unsigned seconds)
{
    const uint64_t end = now_us() + (uint64_t)seconds * 1000000u;
    const uint8_t junk = 0;
    unsigned long sent = 0, refused = 0;
    while (now_us() < end) {
        if (msg_sendto(MSG_MID_LOG, &junk, sizeof junk, MSG_LOG_ID) == 0)
            sent++;
        else
            refused++;
    }
    printf("swamp: %lu records of the wrong size sent, %lu not taken\n", sent, refused);
    return 0;
}

/* Keeps every endpoint's queue busy, as steady traffic on a device does:
 * a multicast advertisement every 10 ms. */
static int chatter(unsigned seconds)
{
    static uint8_t room[DMS_NL_HDR_LEN + DMS_MSG_LEN(4) + 4];
    uint8_t *buf = room + DMS_NL_HDR_LEN;
    dms_msg_hdr *hdr = (dms_msg_hdr *)(void *)buf;
    const uint32_t mid = HEAD_MID_REPLY;
    const uint64_t end = now_us() + (uint64_t)seconds * 1000000u;
    const struct timespec pause = {0, 10000000L};
    unsigned long sent = 0;
    dms_msg_build_header(hdr, g_msg_box_handler->id, 0, DMS_MID_ADVERTISE, sizeof mid);
    memcpy(buf + DMS_MSG_HDR_LEN, &mid, sizeof mid);
    dms_msg_set_crc(hdr);
    while (now_us() < end) {
        sent += g_network_module.send(msg_get_fd(), buf, DMS_MSG_LEN(sizeof mid), 0, 1u << (DMS_MID_ADVERTISE - 1),
                                      g_msg_box_handler->id) == 0;
        nanosleep(&pause, NULL);
    }
    printf("chatter: %lu advertisements sent\n", sent);
    return 0;
}

static void serve_for(uint64_t us)
{
    const uint64_t end = now_us() + us;
    pump_until(end, &g_answer.seq, UINT32_MAX);
}

/* A storm service that has not learned of the collector when its records
 * are done keeps pushing, a record a millisecond, until it has or this much
 * longer has passed: under emulation the flooded collector may answer the
 * asks of twenty services joining at once only after the flood. */
#define STORM_LEARN_GRACE_US 5000000u

/* One storm record pushed, then the socket served for up to 1 ms (a record
 * a millisecond, as a busy service logs); 1 when msg_push_log sent it. */
static unsigned push_storm_record(uint32_t id, unsigned n)
{
    struct pollfd p = {.fd = msg_get_fd(), .events = POLLIN};
    const unsigned sent = msg_push_log(2, "storm", __LINE__, "storm %u record %u", id, n) == 0;
    if (poll(&p, 1, 1) == 1)
        msg_recv_handler(p.fd);
    return sent;
}

static int storm(uint32_t id, unsigned records)
{
    unsigned n, sent = 0;
    serve_for(300000u);
    for (n = 1; n <= records; n++)
        sent += push_storm_record(id, n);
    const uint64_t give_up = now_us() + STORM_LEARN_GRACE_US;
    for (; sent == 0 && now_us() < give_up; n++)
        sent += push_storm_record(id, n);
    printf("storm %u: %u of %u records sent\n", id, sent, records);
    return 0;
}

/* ---- another local user ---- */

#define INTRUDER_UID 65534
#define INTRUDER_PORTS 300

/* A raw bus socket of the intruder's: bound to port (0: none), groups. */
static int intruder_socket(uint32_t port, uint32_t groups, int *bind_errno)
{
    int fd = g_network_module.init();
    *bind_errno = 0;
    if (fd < 0)
        return -1;
    g_network_module.set_nonblocking(fd);
    if ((port != 0 || groups != 0) && g_network_module.bind(fd, port, groups) != 0) {
        *bind_errno = errno;
        g_network_module.release(fd);
        return -1;
    }
    return fd;
}

static int intruder_send(int fd, uint32_t src, uint32_t to, uint32_t groups, uint32_t mid, const void *data,
                         uint16_t len)
{
    static uint8_t room[DMS_NL_HDR_LEN + DMS_MSG_MAX_SIZE];
    uint8_t *buf = room + DMS_NL_HDR_LEN;
    dms_msg_hdr *hdr = (dms_msg_hdr *)(void *)buf;
    memset(buf, 0, DMS_MSG_LEN(len) + 4u);
    dms_msg_build_header(hdr, src, to, mid, len);
    memcpy(buf + DMS_MSG_HDR_LEN, data, len);
    dms_msg_set_crc(hdr);
    return g_network_module.send(fd, buf, DMS_MSG_LEN(len), to, groups, src);
}

/* Everything queued at fd but the intruder's own (from port own): what
 * got through to it. */
static unsigned intruder_drain(int fd, uint32_t own)
{
    static uint8_t room[DMS_NL_HDR_LEN + DMS_MSG_MAX_SIZE];
    uint32_t len, from;
    unsigned got = 0;
    while (g_network_module.receive(fd, room + DMS_NL_HDR_LEN, DMS_MSG_MAX_SIZE, &len, &from) == 0)
        got += from != own;
    return got;
}

static void tell_bind(const char *what, int err)
{
    /* NOLINTNEXTLINE(concurrency-mt-unsafe): one thread */
    printf("intruder: bind %s: %s\n", what, err ? strerror(err) : "taken");
}

static int intruder(uint32_t id, unsigned seconds)
{
    const uint64_t end = now_us() + (uint64_t)seconds * 1000000u;
    const struct timespec pause = {0, 20000000L};
    const uint32_t mids[] = {HEAD_MID_MOVE_ABS, MSG_MID_LOG};
    unsigned long moves = 0, records = 0, adverts = 0, probes = 0, refused = 0;
    unsigned answers = 0, ports = 0, heard = 0;
    head_command move;
    msg_log_rec rec;
    int err, fd, squat, member;

    memset(&move, 0, sizeof move);
    move.axis = 0;
    move.value = 100; /* pan to 10.0 deg */
    memset(&rec, 0, sizeof rec);
    rec.level = 4;
    rec.line = 150;
    strcpy(rec.func, "on_command");
    strcpy(rec.text, "FORGED pan to 10.0 deg");

    fd = intruder_socket(id, 0, &err);
    if (fd < 0) {
        tell_bind("a free id", err);
        return 1;
    }
    /* Held no longer than it takes to tell: a squatter would keep the
     * service from starting again, which no router can refuse. */
    squat = intruder_socket(CAMERA_HEAD_ID, 0, &err);
    tell_bind("the service's id", squat < 0 ? err : 0);
    if (squat >= 0)
        g_network_module.release(squat);
    member = intruder_socket(id + 1, 0x7, &err);
    tell_bind("the bus groups", member < 0 ? err : 0);
    while (now_us() < end) {
        uint32_t probe_to[] = {CAMERA_HEAD_ID, MSG_LOG_ID};
        unsigned i;
        move.seq++;
        refused += intruder_send(fd, id, CAMERA_HEAD_ID, 0, HEAD_MID_MOVE_ABS, &move, sizeof move) != 0;
        moves++;
        rec.time = (int32_t)time(NULL);
        refused += intruder_send(fd, id, MSG_LOG_ID, 0, MSG_MID_LOG, &rec, sizeof rec) != 0;
        records++;
        for (i = 0; i < 2; i++) {
            refused += intruder_send(fd, id, probe_to[i], 0, DMS_MID_PROBE, NULL, 0) != 0;
            probes++;
        }
        refused += intruder_send(fd, id, 0, 1u << (DMS_MID_ADVERTISE - 1), DMS_MID_ADVERTISE, mids, sizeof mids) != 0;
        adverts++;
        /* Advertisements from ports of its own, to fill the neighbor lists. */
        if (ports < INTRUDER_PORTS) {
            int extra = intruder_socket(0, 0, &err);
            if (extra >= 0) {
                for (i = 0; i < 2; i++)
                    refused += intruder_send(extra, 0, probe_to[i], 0, DMS_MID_ADVERTISE, mids, sizeof mids) != 0;
                adverts += 2;
                g_network_module.release(extra);
            }
            ports++;
        }
        answers += intruder_drain(fd, id);
        if (member >= 0)
            heard += intruder_drain(member, id);
        nanosleep(&pause, NULL);
    }
    answers += intruder_drain(fd, id);
    printf("intruder: %lu moves, %lu forged records, %lu probes, %lu advertisements from %u ports sent, %lu of them "
           "refused by the router; %u datagrams got back, %u multicasts heard\n",
           moves, records, probes, adverts, ports + 1, refused, answers, heard);
    return 0;
}

/* Drops to another user before anything touches the bus. */
static int become_intruder(void)
{
    if (setgroups(0, NULL) != 0 || setgid(INTRUDER_UID) != 0 || setuid(INTRUDER_UID) != 0) {
        printf("intruder: cannot become uid %d: %s\n", INTRUDER_UID, strerror(errno));
        return -1;
    }
    return 0;
}

/* One malformed datagram for `to` in buf (DMS_NL_HDR_LEN bytes of room in
 * front); its length. */
static uint32_t malformed(uint8_t *buf, uint32_t to)
{
    static const uint16_t mids[] = {HEAD_MID_MOVE_ABS, HEAD_MID_STATUS_REQUEST, MSG_MID_LOG, DMS_MID_ADVERTISE,
                                    DMS_MID_PROBE};
    dms_msg_hdr *hdr = (dms_msg_hdr *)(void *)buf;
    uint32_t len = (uint32_t)rand() % 300u, i; /* NOLINT(cert-msc30-c,cert-msc50-cpp): noise */
    for (i = 0; i < len; i++)
        buf[i] = (uint8_t)rand(); /* NOLINT(cert-msc30-c,cert-msc50-cpp): noise */
    switch (rand() % 3) {         /* NOLINT(cert-msc30-c,cert-msc50-cpp): noise */
    case 0:
        return len;                                                        /* random bytes */
    case 1:                                                                /* a header whose length and CRC lie */
        dms_msg_build_header(hdr, 0, to, mids[len % 5], (uint16_t)rand()); /* NOLINT(cert-msc30-c,cert-msc50-cpp) */
        return len < DMS_MSG_HDR_LEN ? DMS_MSG_HDR_LEN : len;
    default: /* a sound message with a payload of the wrong size */
        len %= 64u;
        dms_msg_build_header(hdr, 0, to, mids[len % 5], (uint16_t)len);
        dms_msg_set_crc(hdr);
        return DMS_MSG_LEN(len);
    }
}

static int hostile(unsigned seconds)
{
    static uint8_t room[DMS_NL_HDR_LEN + DMS_MSG_MAX_SIZE];
    uint8_t *buf = room + DMS_NL_HDR_LEN;
    const uint64_t end = now_us() + (uint64_t)seconds * 1000000u;
    const uint32_t targets[] = {CAMERA_HEAD_ID, MSG_LOG_ID};
    const struct timespec pause = {0, 5000000L};
    unsigned long sent = 0, refused = 0;
    srand((unsigned)now_us());
    while (now_us() < end) {
        uint32_t i;
        for (i = 0; i < 2; i++) {
            uint32_t len = malformed(buf, targets[i]);
            if (g_network_module.send(msg_get_fd(), buf, len, targets[i], 0, g_msg_box_handler->id) == 0)
                sent++;
            else
                refused++;
        }
        nanosleep(&pause, NULL);
    }
    printf("hostile: %lu malformed datagrams sent, %lu not taken\n", sent, refused);
    return 0;
}

static int ask_status(head_status *out)
{
    uint32_t seq = ++g_seq;
    if (send_status_request(seq) != 0)
        return -1;
    pump_until(now_us() + 2000000u, &g_answer.seq, seq);
    if (g_answer.seq != seq)
        return -1;
    *out = g_answer;
    return 0;
}

/* Calibrates the axis n times, asking the status without pause. While the
 * axis calibrates, the service must not publish it as at rest; each
 * calibration ends in one publication of the axis calibrated at rest. */
static int calibrations(uint32_t axis, unsigned n)
{
    unsigned round, i, faults = 0, samples = 0;
    for (round = 0; round < n; round++) {
        head_command cmd;
        head_status s;
        uint64_t deadline;
        uint32_t seq = ++g_seq;
        memset(&cmd, 0, sizeof cmd);
        cmd.seq = seq;
        cmd.axis = axis;
        cmd.value = round % 2 ? 1 : -1;
        g_publications = 0;
        if (msg_sendto(HEAD_MID_CALIBRATE, &cmd, sizeof cmd, CAMERA_HEAD_ID) != 0)
            return 1;
        pump_until(now_us() + 2000000u, &g_reply.seq, seq);
        if (g_reply.seq != seq || g_reply.result != 0) {
            printf("calibration %u not accepted\n", round);
            return 1;
        }
        deadline = now_us() + 10000000u;
        do {
            if (now_us() > deadline) {
                printf("calibration %u: not ended, or its end not published, within 10 s\n", round);
                return 1;
            }
            if (ask_status(&s) != 0) {
                printf("calibration %u: no status answer\n", round);
                return 1;
            }
            samples++;
        } while (s.axis[axis].calibrating || s.axis[axis].moving || g_publications == 0);
        pump_until(now_us() + 50000u, &g_answer.seq, 0); /* a second publication would be here by now */
        for (i = 0; i < g_publications; i++) {
            const head_axis_state *p = &g_published[i].axis[axis];
            if (p->calibrating || p->moving || !p->calibrated) {
                printf("calibration %u: published at rest while %s\n", round,
                       p->calibrating ? "calibrating"
                       : p->moving    ? "moving"
                                      : "not calibrated");
                faults++;
            }
        }
        if (g_publications != 1) {
            printf("calibration %u: %u publications, want 1\n", round, g_publications);
            faults++;
        }
    }
    printf("calibrations: %u of %u without fault, %u status answers\n", n - (faults < n ? faults : n), n, samples);
    return faults ? 1 : 0;
}

static unsigned number(const char *text)
{
    char *end;
    unsigned long v = strtoul(text, &end, 10);
    return end != text && *end == '\0' && v <= 1000000u ? (unsigned)v : 0;
}

int main(int argc, char **argv)
{
    unsigned id, a, b;
    (void)setvbuf(stdout, NULL, _IOLBF, 0);
    if (argc < 4) {
        fprintf(stderr, "usage: head_probe ID probe|stops|watch HZ COUNT|SECONDS, ID "
                        "flood|swamp|chatter|hostile|intruder SECONDS,\n"
                        "       head_probe ID calibrations AXIS N, head_probe ID storm RECORDS\n");
        return 2;
    }
    id = number(argv[1]);
    a = number(argv[3]);
    b = argc > 4 ? number(argv[4]) : 0;
    /* The intruder is not the bus's user: it joins no endpoint. */
    if (strcmp(argv[2], "intruder") == 0 && id > 0 && a > 0)
        return become_intruder() == 0 ? intruder(id, a) : 3;
    if (id == 0 || head_client_open(id, on_published) != 0) {
        fprintf(stderr, "head_probe: cannot join the bus\n");
        return 1;
    }
    if (strcmp(argv[2], "flood") == 0 && a > 0)
        return flood(a);
    if (strcmp(argv[2], "hostile") == 0 && a > 0)
        return hostile(a);
    if (strcmp(argv[2], "storm") == 0 && a > 0)
        return storm(id, a);
    if (strcmp(argv[2], "swamp") == 0 && a > 0)
        return swamp(a);
    if (strcmp(argv[2], "chatter") == 0 && a > 0)
        return chatter(a);
    if (strcmp(argv[2], "probe") == 0 && a > 0 && b > 0)
        return probe(a, b, 0, 0, 0);
    if (strcmp(argv[2], "stops") == 0 && a > 0 && b > 0)
        return probe(a, b, 0, 0, 1);
    if (strcmp(argv[2], "watch") == 0 && a > 0 && b > 0)
        return probe(a, 0, now_us() + (uint64_t)b * 1000000u, 1, 0);
    if (strcmp(argv[2], "calibrations") == 0 && argc > 4 && a < HEAD_AXES && b > 0)
        return calibrations(a, b);
    fprintf(stderr, "head_probe: bad arguments\n");
    return 2;
}
