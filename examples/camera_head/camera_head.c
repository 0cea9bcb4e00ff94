/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* camera_head: the camera-head service. Takes pan/tilt commands on the bus
 * (camera_head.h), drives the motor module's axes, publishes the head's
 * status after every motion and sends its log lines to the log collector.
 *
 *   camera_head [--params FILE] [--plot FILE]
 *
 * The service is built as the camera's services are: the process-wide event
 * loop runs in a thread of its own, the message box endpoint's socket is on
 * that loop with msg_recv_handler, and every callback and timer runs on the
 * loop thread, so the service's state needs no lock. Motions are commanded
 * without waiting for them; a 20 ms timer notices when an axis has come to
 * rest. It runs until SIGINT or SIGTERM.
 *
 * No client can hold the loop thread up: an answer or status the receiver
 * cannot queue at once is dropped and counted, never waited for. */
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <busline/busline.h>
#include <corekit/clock/clock.h>
#include <corekit/inet/inet.h>
#include <gimbal/uapi/gimbal.h>

#include "camera_head.h"
#include "head_axes.h"

#define WATCH_INTERVAL_MS 20u
#define PROBE_QUIET_MS 50
#define PROBE_MAX_MS 500u
#define DROP_REPORT_TICKS (1000u / WATCH_INTERVAL_MS)
#define LOG_INFO 2u
#define LOG_WARN 3u

/* The command whose motion each axis is in, 0 when it is at rest; and
 * whether a calibration has ended on it. Loop thread only. */
static uint32_t g_motion[HEAD_AXES];
static uint8_t g_calibrated[HEAD_AXES];
/* Answers and statuses the receiver could not take; and how many of them
 * the log has been told of. Loop thread only. */
static unsigned long g_dropped;
static unsigned long g_dropped_logged;

static void read_status(uint32_t seq, head_status *out)
{
    uint32_t axis;
    memset(out, 0, sizeof *out);
    out->seq = seq;
    for (axis = 0; axis < HEAD_AXES; axis++) {
        head_axis_read(axis, &out->axis[axis]);
        out->axis[axis].calibrated = g_calibrated[axis];
    }
}

/* Sends on the loop thread without waiting (the endpoint's send timeout is
 * cleared at start); what the receiver's queue cannot take now is lost. */
static void answer(uint32_t mid, const void *data, uint32_t len, uint32_t to)
{
    if (msg_sendto(mid, data, len, to) != 0)
        g_dropped++;
}

static const char *command_name(uint32_t mid)
{
    return mid == HEAD_MID_MOVE_ABS ? "to" : "by";
}

/* The driver's action for a command, or a negative errno for one that
 * cannot be expressed. */
static int build_action(uint32_t mid, const head_command *cmd, struct motor_action *action)
{
    int r = 0;
    memset(action, 0, sizeof *action);
    if (cmd->speed < 0 || cmd->speed > INT16_MAX)
        return -EINVAL;
    action->speed = (int16_t)cmd->speed;
    switch (mid) {
    case HEAD_MID_MOVE_ABS:
        action->type = MOTOR_ACTION_ABS;
        r = head_axis_angle_to_position(cmd->axis, cmd->value, &action->value);
        break;
    case HEAD_MID_MOVE_REL:
        action->type = MOTOR_ACTION_REL;
        r = head_axis_angle_to_distance(cmd->axis, cmd->value, &action->value);
        break;
    case HEAD_MID_STOP:
        action->type = MOTOR_ACTION_STOP;
        break;
    default:
        if (cmd->value != 1 && cmd->value != -1)
            return -EINVAL;
        /* Against the end stop of that sense, and stay there: the driver
         * then knows the position exactly. */
        action->type = MOTOR_ACTION_CALIBRATE_STAY;
        action->value = (int16_t)cmd->value;
        break;
    }
    return r;
}

/* "pan to 90.0 deg (400 steps)", "tilt calibrate lower end", "pan stop". */
static void describe_command(uint32_t mid, const head_command *cmd, const struct motor_action *action, int accepted,
                             char *out, size_t size)
{
    char angle[HEAD_ANGLE_TEXT];
    const char *name = head_axis_name(cmd->axis);
    head_format_angle(cmd->value, angle);
    if (mid == HEAD_MID_STOP)
        (void)snprintf(out, size, "%s stop", name);
    else if (mid == HEAD_MID_CALIBRATE && (cmd->value == 1 || cmd->value == -1))
        (void)snprintf(out, size, "%s calibrate %s end", name, cmd->value > 0 ? "upper" : "lower");
    else if (mid == HEAD_MID_CALIBRATE)
        (void)snprintf(out, size, "%s calibrate end %d", name, (int)cmd->value);
    else if (accepted)
        (void)snprintf(out, size, "%s %s %s deg (%d steps)", name, command_name(mid), angle, action->value);
    else
        (void)snprintf(out, size, "%s %s %s deg", name, command_name(mid), angle);
}

static void log_command(uint32_t mid, const head_command *cmd, const struct motor_action *action, int result,
                        uint32_t from)
{
    char text[96];
    char why[HEAD_REFUSAL_TEXT];
    describe_command(mid, cmd, action, result == 0, text, sizeof text);
    if (result != 0) {
        head_format_refusal(result, why);
        msg_push_log(LOG_WARN, __func__, __LINE__, "%s from %u refused: %s", text, from, why);
    } else
        msg_push_log(LOG_INFO, __func__, __LINE__, "%s from %u", text, from);
}

static int on_command(uint32_t mid, const void *data, uint32_t len, uint32_t from)
{
    head_command cmd;
    head_reply reply;
    struct motor_action action;

    if (len != sizeof cmd) {
        msg_push_log(LOG_WARN, __func__, __LINE__, "dropped a command of %u bytes from %u", len, from);
        return -1;
    }
    memcpy(&cmd, data, sizeof cmd);
    memset(&action, 0, sizeof action);
    reply.seq = cmd.seq;
    reply.axis = cmd.axis;
    reply.result = head_axis_present(cmd.axis) ? build_action(mid, &cmd, &action) : -ENODEV;
    if (reply.result == 0)
        reply.result = (int32_t)head_axis_ioctl(cmd.axis, MOTOR_IOC_ACTION, &action);
    if (reply.result == 0)
        g_motion[cmd.axis] = mid;
    log_command(mid, &cmd, &action, reply.result, from);
    answer(HEAD_MID_REPLY, &reply, sizeof reply, from);
    return 0;
}

static int on_move_abs(dms_handler *h, void *data, uint32_t len, uint32_t from)
{
    (void)h;
    return on_command(HEAD_MID_MOVE_ABS, data, len, from);
}

static int on_move_rel(dms_handler *h, void *data, uint32_t len, uint32_t from)
{
    (void)h;
    return on_command(HEAD_MID_MOVE_REL, data, len, from);
}

static int on_stop(dms_handler *h, void *data, uint32_t len, uint32_t from)
{
    (void)h;
    return on_command(HEAD_MID_STOP, data, len, from);
}

static int on_calibrate(dms_handler *h, void *data, uint32_t len, uint32_t from)
{
    (void)h;
    return on_command(HEAD_MID_CALIBRATE, data, len, from);
}

/* Reads the head's status and notes each motion that has ended since the
 * last look: logged, and a calibration recorded. Both the watch and every
 * status request look, so no answer shows an axis at rest after its
 * calibration but not calibrated. 1 when a motion ended. */
static int read_status_noting_ends(uint32_t seq, head_status *status)
{
    uint32_t axis;
    int ended = 0;
    read_status(seq, status);
    for (axis = 0; axis < HEAD_AXES; axis++) {
        head_axis_state *s = &status->axis[axis];
        char angle[HEAD_ANGLE_TEXT];
        if (g_motion[axis] == 0 || s->moving || s->calibrating)
            continue;
        if (g_motion[axis] == HEAD_MID_CALIBRATE) {
            g_calibrated[axis] = 1;
            s->calibrated = 1;
        }
        g_motion[axis] = 0;
        ended = 1;
        head_format_angle(s->angle, angle);
        /* Logged as the watch's line wherever the end was seen. */
        msg_push_log(LOG_INFO, "on_watch", __LINE__, "%s at rest at %s deg (%d steps)", head_axis_name(axis), angle,
                     s->steps);
    }
    return ended;
}

/* After a motion ended, the head's status goes to every listener. */
static void publish_if_ended(int ended, const head_status *status)
{
    head_status published;
    if (!ended)
        return;
    published = *status;
    published.seq = 0;
    if (msg_send(HEAD_MID_STATUS, &published, sizeof published) != 0)
        g_dropped++;
}

static int on_status_request(dms_handler *h, void *data, uint32_t len, uint32_t from)
{
    head_command cmd;
    head_status status;
    (void)h;
    if (len != sizeof cmd)
        return -1;
    memcpy(&cmd, data, sizeof cmd);
    publish_if_ended(read_status_noting_ends(cmd.seq, &status), &status);
    answer(HEAD_MID_STATUS, &status, sizeof status, from);
    return 0;
}

/* Once a second at most: how many answers were lost since the last line. */
static void log_drops(void)
{
    static unsigned ticks;
    if (++ticks < DROP_REPORT_TICKS || g_dropped == g_dropped_logged)
        return;
    ticks = 0;
    msg_push_log(LOG_WARN, __func__, __LINE__, "%lu answer(s) dropped: the receiver's queue was full (%lu in all)",
                 g_dropped - g_dropped_logged, g_dropped);
    g_dropped_logged = g_dropped;
}

/* Every 20 ms: the ends of motions are noted and published. */
static void on_watch(void *arg)
{
    head_status status;
    (void)arg;
    publish_if_ended(read_status_noting_ends(0, &status), &status);
    log_drops();
}

/* Takes in the answers to the endpoint's probe until the bus has been
 * quiet for a moment, so the service knows its neighbors, the log collector
 * among them, before its first log line; for half a second at most, as
 * steady traffic from other processes may never leave the bus quiet.
 * Before the loop runs only. */
static void take_probe_answers(void)
{
    const uint64_t deadline = ostk_get_us() + PROBE_MAX_MS * 1000u;
    struct pollfd p;
    p.fd = msg_get_fd();
    p.events = POLLIN;
    p.revents = 0;
    while (ostk_get_us() < deadline && poll(&p, 1, PROBE_QUIET_MS) == 1)
        msg_recv_handler(p.fd);
}

static void *loop_thread(void *arg)
{
    (void)arg;
    inet_start_loop();
    return NULL;
}

static int attach_commands(void)
{
    static const struct {
        uint32_t mid;
        dms_event_cb cb;
    } table[] = {
        {HEAD_MID_MOVE_ABS, on_move_abs},
        {HEAD_MID_MOVE_REL, on_move_rel},
        {HEAD_MID_STOP, on_stop},
        {HEAD_MID_CALIBRATE, on_calibrate},
        {HEAD_MID_STATUS_REQUEST, on_status_request},
    };
    size_t i;
    for (i = 0; i < sizeof table / sizeof table[0]; i++) {
        if (msg_attach_handler(table[i].mid, table[i].cb) != 0)
            return -1;
    }
    return 0;
}

/* The event loop, the endpoint and its commands; on failure errno says
 * why. The endpoint never waits for a receiver: on the kernel router a
 * non-blocking send to a full queue fails at once, and the host router's
 * retry for a slow reader would let one client that never reads hold the
 * loop thread for its send timeout on every answer. */
static int join_bus(void)
{
    if (inet_init(0) < 0)
        return -1;
    if (msg_box_init(CAMERA_HEAD_ID) != 0)
        return -1;
    if (network_set_sndtimeo(msg_get_fd(), 0) != 0 || attach_commands() != 0)
        return -1;
    return 0;
}

static void usage(FILE *out)
{
    fprintf(out,
            "usage: camera_head [--params FILE] [--plot FILE]\n"
            "Serves pan/tilt commands on the bus as endpoint %u.\n"
            "  --params FILE  without /dev/x-motor and /dev/y-motor, simulate the motor\n"
            "                 module with these parameters (NAME=VALUE lines)\n"
            "  --plot FILE    on exit, write the simulated motion as an SVG plot\n",
            CAMERA_HEAD_ID);
}

static void describe_axes(char *out, size_t size)
{
    head_status status;
    char lo[HEAD_ANGLE_TEXT], hi[HEAD_ANGLE_TEXT];
    uint32_t axis;
    size_t used = 0;
    read_status(0, &status);
    out[0] = '\0';
    for (axis = 0; axis < HEAD_AXES && used < size; axis++) {
        if (!status.axis[axis].present)
            continue;
        head_format_angle(status.axis[axis].min_angle, lo);
        head_format_angle(status.axis[axis].max_angle, hi);
        used += (size_t)snprintf(out + used, size - used, "%s%s %s..%s deg", used ? ", " : "", head_axis_name(axis), lo,
                                 hi);
    }
}

int main(int argc, char **argv)
{
    const char *params = NULL;
    const char *plot = NULL;
    char axes[128];
    sigset_t quit;
    pthread_t loop;
    int bus_socket, watch, sig, i, simulated;

    for (i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        } else if (strcmp(argv[i], "--params") == 0 && i + 1 < argc) {
            params = argv[++i];
        } else if (strcmp(argv[i], "--plot") == 0 && i + 1 < argc) {
            plot = argv[++i];
        } else {
            usage(stderr);
            return 2;
        }
    }

    /* Every thread, the simulated module's too, leaves these to sigwait. */
    sigemptyset(&quit);
    sigaddset(&quit, SIGINT);
    sigaddset(&quit, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quit, NULL);

    if (head_axes_open(params) != 0)
        return 1;
    simulated = head_axes_simulated();
    if (join_bus() != 0) {
        /* NOLINTNEXTLINE(concurrency-mt-unsafe): the loop thread is not running */
        fprintf(stderr, "camera_head: cannot join the bus: %s\n", strerror(errno));
        head_axes_close();
        return 1;
    }
    describe_axes(axes, sizeof axes);
    bus_socket = inet_add_socket(msg_get_fd(), msg_recv_handler, NULL, NULL);
    watch = inet_add_high_precision_timer(on_watch, NULL, WATCH_INTERVAL_MS, INET_TIMER_PERIODIC);
    take_probe_answers();
    if (bus_socket < 0 || watch < 0 || pthread_create(&loop, NULL, loop_thread, NULL) != 0) {
        fprintf(stderr, "camera_head: cannot start the event loop\n");
        head_axes_close();
        return 1;
    }
    printf("camera_head: ready as endpoint %u: %s on %s\n", CAMERA_HEAD_ID, axes,
           simulated ? "the simulated motor module" : MOTOR_X_DEVICE " and " MOTOR_Y_DEVICE);
    (void)fflush(stdout);
    msg_push_log(LOG_INFO, __func__, __LINE__, "camera head up: %s", axes);

    sigwait(&quit, &sig);
    /* Deleting waits for a running callback pass: afterwards nothing on the
     * loop uses the endpoint or the axes. The loop ends with the process. */
    inet_del_timer(watch);
    inet_del_socket(bus_socket);
    msg_push_log(LOG_INFO, __func__, __LINE__, "camera head going down");
    dms_destroy_handler(g_msg_box_handler);
    g_msg_box_handler = NULL;
    head_axes_close();
    if (plot != NULL && simulated) {
        if (head_axes_write_plot(plot, "camera head: pan (x-motor) and tilt (y-motor)") != 0) {
            fprintf(stderr, "camera_head: cannot write %s\n", plot);
            return 1;
        }
        printf("camera_head: motion plot in %s\n", plot);
    } else if (plot != NULL) {
        printf("camera_head: no plot: only the simulated module records the motion\n");
    }
    if (g_dropped)
        printf("camera_head: %lu answer(s) dropped: the receiver's queue was full\n", g_dropped);
    printf("camera_head: done\n");
    return 0;
}
