/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* loop_demo: how a camera service runs its event loop.
 *
 * The process-wide loop runs in a thread of its own; the main thread adds a
 * 1 s periodic timer, a 250 ms high-precision timer, a one-shot timer and a
 * socket, then lets everything run for about three seconds. The 250 ms
 * timer writes to the far end of a socket pair, so the socket callback fires
 * in step with it. Exits 0 when every kind of event was seen. */
#include <corekit/clock/clock.h>
#include <corekit/inet/inet.h>

#include <glob.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static uint64_t g_start_us;
static int g_pair[2] = {-1, -1};
static atomic_int g_seconds;
static atomic_int g_quarters;
static atomic_int g_once;
static atomic_int g_readable;

static void stamp(const char *what, int count)
{
    const uint64_t elapsed = ostk_get_us() - g_start_us;
    printf("[%2u.%03u s] %-22s #%d\n", (unsigned)(elapsed / 1000000u), (unsigned)(elapsed / 1000u % 1000u), what,
           count);
    fflush(stdout);
}

static void on_second(void *arg)
{
    (void)arg;
    stamp("1 s periodic timer", atomic_fetch_add(&g_seconds, 1) + 1);
}

static void on_quarter(void *arg)
{
    (void)arg;
    const int n = atomic_fetch_add(&g_quarters, 1) + 1;
    stamp("250 ms periodic timer", n);
    const char ping = (char)('0' + n % 10);
    if (write(g_pair[1], &ping, 1) != 1)
        printf("write to the socket pair failed\n");
}

static void on_once(void *arg)
{
    (void)arg;
    stamp("one-shot timer", atomic_fetch_add(&g_once, 1) + 1);
}

static int on_readable(int fd)
{
    char ping;
    if (read(fd, &ping, 1) != 1)
        return -1;
    stamp("socket readable", atomic_fetch_add(&g_readable, 1) + 1);
    return 0;
}

static void *run_loop(void *arg)
{
    (void)arg;
    inet_start_loop();
    return NULL;
}

/* The process-wide loop keeps its wake-up socket file for the life of the
 * process; a demo that ends removes it. */
static void remove_wakeup_file(void)
{
    char pattern[64];
    glob_t found;
    size_t i;

    snprintf(pattern, sizeof pattern, "/tmp/inet_triger_%d_*", (int)getpid());
    if (glob(pattern, 0, NULL, &found) != 0)
        return;
    for (i = 0; i < found.gl_pathc; ++i)
        unlink(found.gl_pathv[i]);
    globfree(&found);
}

int main(void)
{
    pthread_t loop;
    const struct timespec run_time = {3, 100000000};

    if (inet_init(0) != 0)
        return 1;
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, g_pair) != 0) {
        perror("socketpair");
        return 1;
    }
    g_start_us = ostk_get_us();
    if (pthread_create(&loop, NULL, run_loop, NULL) != 0)
        return 1;
    pthread_detach(loop);

    if (inet_add_socket(g_pair[0], on_readable, NULL, NULL) < 0 ||
        inet_add_timer(on_second, NULL, 1, INET_TIMER_PERIODIC) < 0 ||
        inet_add_high_precision_timer(on_quarter, NULL, 250, INET_TIMER_PERIODIC) < 0 ||
        inet_add_high_precision_timer(on_once, NULL, 1500, INET_TIMER_ONCE) < 0) {
        printf("adding to the loop failed\n");
        return 1;
    }

    nanosleep(&run_time, NULL);
    /* There is no stopping the process-wide loop: it ends with the process. */
    printf("seen: %d x 1 s, %d x 250 ms, %d x one-shot, %d x socket\n", atomic_load(&g_seconds),
           atomic_load(&g_quarters), atomic_load(&g_once), atomic_load(&g_readable));
    fflush(stdout);
    remove_wakeup_file();
    if (atomic_load(&g_seconds) < 1 || atomic_load(&g_quarters) < 2 || atomic_load(&g_once) != 1 ||
        atomic_load(&g_readable) < 1)
        return 1;
    return 0;
}
