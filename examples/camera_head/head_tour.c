/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* head_tour: a scripted client of the camera-head service. Calibrates both
 * axes against their lower end stops, takes the head through a short tour,
 * tries a move out of range, stops a move halfway and asks for the status,
 * printing each step. Exits 0 when the head did what was asked, 1 when not
 * (or did not answer).
 *
 *   head_tour [--timeout SECONDS]
 *
 * Unlike the service it needs no event loop: it waits for its answers by
 * polling the message box's socket and calling msg_recv_handler. */
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <busline/busline.h>
#include <corekit/clock/clock.h>

#include "camera_head.h"
#include "head_client.h"

#define TOUR_ID 311u
#define POLL_MS 10

static int g_timeout_ms = 20000; /* per answer or motion */
static uint32_t g_seq;
static head_status g_published; /* the latest status published after a motion */
static unsigned g_publications;

static void on_published(const head_status *status)
{
    g_published = *status;
    g_publications++;
}

/* 64 bits: a long of milliseconds since boot overflows on the camera
 * after 24 days. */
static uint64_t now_ms(void)
{
    return ostk_get_us() / 1000;
}

/* Dispatches what arrives within one poll interval. */
static void pump(void)
{
    struct pollfd p;
    p.fd = msg_get_fd();
    p.events = POLLIN;
    p.revents = 0;
    if (poll(&p, 1, POLL_MS) == 1)
        msg_recv_handler(p.fd);
}

static void give_up(const char *what)
{
    printf("no answer from the camera head %u within %d s: %s\n", CAMERA_HEAD_ID, g_timeout_ms / 1000, what);
    exit(1); /* NOLINT(concurrency-mt-unsafe): one thread */
}

/* Sends a command and dispatches until the answer carrying its seq has
 * been stored in *answer_seq. */
static void ask(uint32_t mid, head_command *cmd, const uint32_t *answer_seq, const char *what)
{
    const uint64_t deadline = now_ms() + (uint64_t)g_timeout_ms;
    cmd->seq = ++g_seq;
    if (msg_sendto(mid, cmd, sizeof *cmd, CAMERA_HEAD_ID) != 0)
        give_up(what);
    while (*answer_seq != cmd->seq) {
        if (now_ms() > deadline)
            give_up(what);
        pump();
    }
}

/* The head's answer to one command: 0 or the driver's negative errno. */
static int32_t command(uint32_t mid, uint32_t axis, int32_t value, int32_t speed)
{
    head_command cmd;
    cmd.axis = axis;
    cmd.value = value;
    cmd.speed = speed;
    ask(mid, &cmd, &g_reply.seq, "command");
    return g_reply.result;
}

static void request_status(head_status *out)
{
    head_command cmd;
    memset(&cmd, 0, sizeof cmd);
    ask(HEAD_MID_STATUS_REQUEST, &cmd, &g_answer.seq, "status request");
    *out = g_answer;
}

static int at_rest(const head_status *s)
{
    uint32_t axis;
    for (axis = 0; axis < HEAD_AXES; axis++) {
        if (s->axis[axis].moving || s->axis[axis].calibrating)
            return 0;
    }
    return 1;
}

/* Waits for a status published after `since` publications with the head at
 * rest: the motions commanded since then have ended. */
static void wait_rest(unsigned since, head_status *out)
{
    const uint64_t deadline = now_ms() + (uint64_t)g_timeout_ms;
    for (;;) {
        if (g_publications > since) {
            since = g_publications;
            if (at_rest(&g_published)) {
                *out = g_published;
                return;
            }
        }
        if (now_ms() > deadline)
            give_up("motion did not end");
        pump();
    }
}

static const char *axis_text(const head_axis_state *s, char *out, size_t size)
{
    char angle[HEAD_ANGLE_TEXT];
    head_format_angle(s->angle, angle);
    (void)snprintf(out, size, "%s deg (%d steps)", angle, s->steps);
    return out;
}

static void print_head(const char *lead, const head_status *s)
{
    char pan[48], tilt[48];
    printf("%span %s, tilt %s\n", lead, axis_text(&s->axis[HEAD_AXIS_PAN], pan, sizeof pan),
           axis_text(&s->axis[HEAD_AXIS_TILT], tilt, sizeof tilt));
}

static int g_failures;

static void check(int ok, const char *what)
{
    if (ok)
        return;
    printf("  unexpected: %s\n", what);
    g_failures++;
}

static void check_accepted(int32_t result, const char *what)
{
    char why[HEAD_REFUSAL_TEXT];
    if (result == 0)
        return;
    head_format_refusal(result, why);
    printf("  %s refused: %s\n", what, why);
    g_failures++;
}

/* Within a degree: a position is a whole number of steps. */
static int near(int32_t angle, int32_t want)
{
    return angle >= want - 10 && angle <= want + 10;
}

static void calibrate(void)
{
    head_status s;
    unsigned since = g_publications;
    printf("calibrate pan and tilt against their lower end stops\n");
    check_accepted(command(HEAD_MID_CALIBRATE, HEAD_AXIS_PAN, -1, 0), "pan calibration");
    check_accepted(command(HEAD_MID_CALIBRATE, HEAD_AXIS_TILT, -1, 0), "tilt calibration");
    wait_rest(since, &s);
    print_head("  at the end stops: ", &s);
    check(s.axis[HEAD_AXIS_PAN].calibrated && s.axis[HEAD_AXIS_TILT].calibrated, "not calibrated");
    check(s.axis[HEAD_AXIS_PAN].angle < s.axis[HEAD_AXIS_PAN].min_angle &&
              s.axis[HEAD_AXIS_TILT].angle < s.axis[HEAD_AXIS_TILT].min_angle,
          "an end stop inside the range");
}

/* Moves both axes, to angles (abs) or by them, and waits for the end. */
static void move_both(uint32_t mid, int32_t pan, int32_t tilt, int32_t tilt_speed, int32_t want_pan, int32_t want_tilt)
{
    char a[HEAD_ANGLE_TEXT], b[HEAD_ANGLE_TEXT], c[HEAD_ANGLE_TEXT];
    head_status s;
    unsigned since = g_publications;
    const char *how = mid == HEAD_MID_MOVE_ABS ? "to" : "by";
    head_format_angle(pan, a);
    head_format_angle(tilt, b);
    head_format_angle(tilt_speed, c);
    printf("pan %s %s deg, tilt %s %s deg%s%s%s\n", how, a, how, b, tilt_speed ? " at " : "", tilt_speed ? c : "",
           tilt_speed ? " deg/s" : "");
    check_accepted(command(mid, HEAD_AXIS_PAN, pan, 0), "pan move");
    check_accepted(command(mid, HEAD_AXIS_TILT, tilt, tilt_speed), "tilt move");
    wait_rest(since, &s);
    print_head("  ", &s);
    check(near(s.axis[HEAD_AXIS_PAN].angle, want_pan) && near(s.axis[HEAD_AXIS_TILT].angle, want_tilt),
          "not where it was sent");
}

static void out_of_range(int32_t pan)
{
    char a[HEAD_ANGLE_TEXT];
    char why[HEAD_REFUSAL_TEXT] = "no, accepted";
    int32_t r;
    head_format_angle(pan, a);
    printf("pan to %s deg\n", a);
    r = command(HEAD_MID_MOVE_ABS, HEAD_AXIS_PAN, pan, 0);
    if (r)
        head_format_refusal(r, why);
    printf("  refused: %s\n", why);
    check(r == -EINVAL, "an angle out of range was taken");
}

/* Sends the pan axis to `target` and stops it once it is past halfway. */
static void stop_halfway(int32_t target)
{
    char a[HEAD_ANGLE_TEXT], half[HEAD_ANGLE_TEXT], text[48];
    head_status s;
    unsigned since = g_publications;
    const uint64_t deadline = now_ms() + (uint64_t)g_timeout_ms;
    int32_t halfway;

    request_status(&s);
    halfway = (s.axis[HEAD_AXIS_PAN].angle + target) / 2;
    head_format_angle(target, a);
    head_format_angle(halfway, half);
    printf("pan to %s deg, stopped halfway (%s deg)\n", a, half);
    check_accepted(command(HEAD_MID_MOVE_ABS, HEAD_AXIS_PAN, target, 0), "pan move");
    do {
        if (now_ms() > deadline)
            give_up("pan never got halfway");
        request_status(&s);
    } while (s.axis[HEAD_AXIS_PAN].angle < halfway && s.axis[HEAD_AXIS_PAN].moving);
    printf("  stop at %s\n", axis_text(&s.axis[HEAD_AXIS_PAN], text, sizeof text));
    check_accepted(command(HEAD_MID_STOP, HEAD_AXIS_PAN, 0, 0), "stop");
    wait_rest(since, &s);
    printf("  stopped at %s after ramping down\n", axis_text(&s.axis[HEAD_AXIS_PAN], text, sizeof text));
    check(s.axis[HEAD_AXIS_PAN].angle >= halfway && s.axis[HEAD_AXIS_PAN].angle < target - 10,
          "not stopped between halfway and the target");
}

static void final_status(void)
{
    head_status s;
    printf("status\n");
    request_status(&s);
    print_head("  ", &s);
    printf("  %s, %s\n", at_rest(&s) ? "at rest" : "moving",
           s.axis[HEAD_AXIS_PAN].calibrated && s.axis[HEAD_AXIS_TILT].calibrated ? "calibrated" : "not calibrated");
    check(at_rest(&s), "moving at the end");
}

static void tour(void)
{
    head_status s;
    char lo[2][HEAD_ANGLE_TEXT], hi[2][HEAD_ANGLE_TEXT];
    uint32_t axis;

    request_status(&s);
    for (axis = 0; axis < HEAD_AXES; axis++) {
        head_format_angle(s.axis[axis].min_angle, lo[axis]);
        head_format_angle(s.axis[axis].max_angle, hi[axis]);
    }
    printf("camera head %u: pan %s..%s deg, tilt %s..%s deg\n", CAMERA_HEAD_ID, lo[0], hi[0], lo[1], hi[1]);
    if (!s.axis[HEAD_AXIS_PAN].present || !s.axis[HEAD_AXIS_TILT].present) {
        printf("  the tour needs both axes\n");
        g_failures++;
        return;
    }
    calibrate();
    move_both(HEAD_MID_MOVE_ABS, 900, 450, 0, 900, 450);
    move_both(HEAD_MID_MOVE_REL, -300, 200, 450, 600, 650);
    out_of_range(s.axis[HEAD_AXIS_PAN].max_angle + 600);
    stop_halfway(3000);
    final_status();
}

/* Seconds from 1 to 3600, or 0. */
static int parse_seconds(const char *text)
{
    char *end;
    long v = strtol(text, &end, 10);
    return end != text && *end == '\0' && v >= 1 && v <= 3600 ? (int)v : 0;
}

int main(int argc, char **argv)
{
    (void)setvbuf(stdout, NULL, _IOLBF, 0);
    if (argc == 3 && strcmp(argv[1], "--timeout") == 0 && parse_seconds(argv[2]) > 0) {
        g_timeout_ms = parse_seconds(argv[2]) * 1000;
    } else if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("usage: head_tour [--timeout SECONDS]\n");
        return 0;
    } else if (argc != 1) {
        fprintf(stderr, "usage: head_tour [--timeout SECONDS]\n");
        return 2;
    }
    if (head_client_open(TOUR_ID, on_published) != 0) {
        fprintf(stderr, "head_tour: cannot join the bus\n");
        return 1;
    }
    tour();
    if (g_failures)
        printf("tour failed: %d unexpected result(s)\n", g_failures);
    else
        printf("tour done\n");
    dms_destroy_handler(g_msg_box_handler);
    g_msg_box_handler = NULL;
    return g_failures ? 1 : 0;
}
