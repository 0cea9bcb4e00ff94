/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* bus_service: a camera-style service on the bus, and its client.
 *
 *   bus_service            serves position requests until asked to quit
 *   bus_service --client   sends requests, checks the answers, asks the
 *                          service to quit
 *
 * The service does what the camera's services do: the process-wide event
 * loop runs in a thread of its own, the message box endpoint's socket is on
 * that loop with msg_recv_handler, and the callbacks answer by unicast and
 * publish status changes to whoever listens. */
#include <poll.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <busline/busline.h>
#include <corekit/inet/inet.h>

#define SERVICE_ID 300u
#define CLIENT_ID 301u

#define MID_MOVE_REQUEST 4100u /* client -> service: move_request */
#define MID_MOVE_REPLY 4101u   /* service -> requester: move_reply */
#define MID_POSITION 4102u     /* service -> every listener: move_reply */
#define MID_QUIT 4103u         /* client -> service, no payload */

typedef struct move_request {
    uint32_t seq;
    int32_t pan_delta;
    int32_t tilt_delta;
} move_request;

typedef struct move_reply {
    uint32_t seq;
    int32_t pan;
    int32_t tilt;
} move_reply;

/* ---- service ------------------------------------------------------------- */

static int32_t g_pan;
static int32_t g_tilt;
static atomic_int g_quit; /* set on the loop thread, read by main */

static int32_t clamp(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

static int on_move_request(dms_handler *h, void *data, uint32_t len, uint32_t from)
{
    move_request req;
    move_reply reply;
    (void)h;
    if (len != sizeof req)
        return -1;
    memcpy(&req, data, sizeof req);
    g_pan = clamp(g_pan + req.pan_delta, -1800, 1800);
    g_tilt = clamp(g_tilt + req.tilt_delta, -300, 900);
    reply.seq = req.seq;
    reply.pan = g_pan;
    reply.tilt = g_tilt;
    msg_debug(2, __func__, __LINE__, "request %u from %u: pan %d tilt %d", req.seq, from, g_pan, g_tilt);
    msg_sendto(MID_MOVE_REPLY, &reply, sizeof reply, from);
    msg_send(MID_POSITION, &reply, sizeof reply);
    return 0;
}

static int on_quit(dms_handler *h, void *data, uint32_t len, uint32_t from)
{
    (void)h;
    (void)data;
    (void)len;
    msg_debug(2, __func__, __LINE__, "quit from %u", from);
    atomic_store(&g_quit, 1);
    return 0;
}

static void *loop_thread(void *arg)
{
    (void)arg;
    inet_start_loop();
    return NULL;
}

static int run_service(void)
{
    pthread_t loop;
    int bus_socket;
    if (inet_init(0) < 0 || msg_box_init(SERVICE_ID) != 0) {
        fprintf(stderr, "bus_service: cannot start\n");
        return 1;
    }
    msg_attach_handler(MID_MOVE_REQUEST, on_move_request);
    msg_attach_handler(MID_QUIT, on_quit);
    bus_socket = inet_add_socket(msg_get_fd(), msg_recv_handler, NULL, NULL);
    if (bus_socket < 0) {
        fprintf(stderr, "bus_service: cannot watch the bus\n");
        return 1;
    }
    if (pthread_create(&loop, NULL, loop_thread, NULL) != 0)
        return 1;
    printf("bus_service: ready\n");
    fflush(stdout);
    while (!atomic_load(&g_quit))
        usleep(10 * 1000);
    /* Deleting the socket waits for a running callback pass (the loop holds
     * its lock while calling back), so afterwards nothing uses the endpoint
     * and it can say goodbye. The loop thread ends with the process. */
    inet_del_socket(bus_socket);
    dms_destroy_handler(g_msg_box_handler);
    g_msg_box_handler = NULL;
    printf("bus_service: done\n");
    return 0;
}

/* ---- client ------------------------------------------------------------- */

#define MOVES 3

static move_reply g_last_reply;
static int g_replies;
static move_reply g_position[MOVES]; /* the first updates, in arrival order */
static int g_positions;

static int on_reply(dms_handler *h, void *data, uint32_t len, uint32_t from)
{
    (void)h;
    if (len == sizeof g_last_reply && from == SERVICE_ID) {
        memcpy(&g_last_reply, data, sizeof g_last_reply);
        g_replies++;
    }
    return 0;
}

static int on_position(dms_handler *h, void *data, uint32_t len, uint32_t from)
{
    (void)h;
    if (len != sizeof(move_reply) || from != SERVICE_ID)
        return 0;
    if (g_positions < MOVES)
        memcpy(&g_position[g_positions], data, sizeof g_position[0]);
    g_positions++;
    return 0;
}

/* A position update says what the reply to the same request said. */
static int same_position(const move_reply *got, uint32_t seq, int32_t pan, int32_t tilt)
{
    return got->seq == seq && got->pan == pan && got->tilt == tilt;
}

/* Receives until *counter reaches want or two seconds pass. */
static int wait_for(int *counter, int want)
{
    struct pollfd p;
    int waited_ms = 0;
    p.fd = msg_get_fd();
    p.events = POLLIN;
    while (*counter < want && waited_ms < 2000) {
        p.revents = 0;
        if (poll(&p, 1, 10) == 1)
            msg_recv_handler(p.fd);
        else
            waited_ms += 10;
    }
    return *counter >= want;
}

static int run_client(void)
{
    static const move_request moves[MOVES] = {{1, 100, 50}, {2, 2000, 0}, {3, -50, -1000}};
    static const int32_t want_pan[MOVES] = {100, 1800, 1750};
    static const int32_t want_tilt[MOVES] = {50, 50, -300};
    size_t i;
    if (msg_box_init(CLIENT_ID) != 0)
        return 1;
    msg_attach_handler(MID_MOVE_REPLY, on_reply);
    msg_attach_handler(MID_POSITION, on_position);
    for (i = 0; i < sizeof moves / sizeof moves[0]; i++) {
        if (msg_sendto(MID_MOVE_REQUEST, &moves[i], sizeof moves[i], SERVICE_ID) != 0) {
            fprintf(stderr, "client: request %zu not sent\n", i + 1);
            return 1;
        }
        if (!wait_for(&g_replies, (int)i + 1)) {
            fprintf(stderr, "client: no reply to request %zu\n", i + 1);
            return 1;
        }
        if (!same_position(&g_last_reply, moves[i].seq, want_pan[i], want_tilt[i])) {
            fprintf(stderr, "client: reply %u: pan %d tilt %d\n", g_last_reply.seq, g_last_reply.pan,
                    g_last_reply.tilt);
            return 1;
        }
    }
    if (!wait_for(&g_positions, MOVES)) {
        fprintf(stderr, "client: %d position updates\n", g_positions);
        return 1;
    }
    for (i = 0; i < MOVES; i++) {
        if (!same_position(&g_position[i], moves[i].seq, want_pan[i], want_tilt[i])) {
            fprintf(stderr, "client: position update %zu: seq %u pan %d tilt %d\n", i + 1, g_position[i].seq,
                    g_position[i].pan, g_position[i].tilt);
            return 1;
        }
    }
    msg_sendto(MID_QUIT, NULL, 0, SERVICE_ID);
    printf("client: %d replies, %d position updates\n", g_replies, g_positions);
    dms_destroy_handler(g_msg_box_handler);
    g_msg_box_handler = NULL;
    return 0;
}

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "--client") == 0)
        return run_client();
    return run_service();
}
