/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* corekit event loop: a select-based loop of software timers and watched
 * descriptors. One thread runs the loop and every callback; any thread may
 * add and delete timers and sockets. Deleting only marks a record; the loop
 * thread frees it on its next walk, so callbacks may delete anything,
 * themselves included.
 *
 * Every callback (timer, socket, pre- and post-select hook) runs on the loop
 * thread with the handler's mutex held. The mutex is recursive, so a
 * callback may add and delete timers and sockets; a callback that waits for
 * another thread which is itself adding or deleting on the same loop
 * deadlocks.
 *
 * Adding a timer wakes the loop, so the new timer's first expiry is kept.
 * Adding a socket does not: the descriptor joins the watched sets at the
 * loop's next pass, which may be up to a second away when no timer is due
 * sooner.
 *
 * Inherited spellings: "triger" (INET_TRIGER_PATH_LEN, timer_triger_fd,
 * triger_path, and the wake-up socket's path) is kept as it is because
 * callers and existing files use it. */
#ifndef COREKIT_INET_H
#define COREKIT_INET_H

#include <pthread.h>
#include <stdint.h>
#include <sys/select.h>

#include "corekit/list/list.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*inet_timer_cb)(void *arg);
/* The result is ignored; the int lets readiness handlers such as
 * msg_recv_handler be passed as they are. */
typedef int (*inet_socket_cb)(int fd);
/* May add descriptors to either set; returns the new highest descriptor. */
typedef int (*inet_pre_select_cb)(int maxfd, fd_set *rd, fd_set *wr);
/* Sees the read set as select returned it. */
typedef void (*inet_post_select_cb)(fd_set *rd);

#define INET_TRIGER_PATH_LEN 64 /* inherited spelling, kept */
#define INET_THREAD_NAME_LEN 16

/* A loop. Made by inet_init_core; callers change no field, and read them
 * under mutex only. */
typedef struct inet_handler {
    struct list_head sockets;                   /* private: inet_socket records, newest first */
    struct list_head timers;                    /* private: inet_timer records, newest first */
    int initialized;                            /* read-only */
    int running;                                /* read-only: 1 while the loop runs */
    pthread_mutex_t mutex;                      /* read-only: recursive; guards both lists and their records */
    pthread_mutexattr_t mutex_attr;             /* private */
    int timer_triger_fd;                        /* private: wake-up socket or -1 (inherited spelling) */
    char triger_path[INET_TRIGER_PATH_LEN];     /* read-only: its path (inherited spelling) */
    char thread_name[INET_THREAD_NAME_LEN + 1]; /* read-only */
} inet_handler;

/* A timer record; private to the loop (callers hold only its id). */
typedef struct inet_timer {
    struct list_head node;  /* private */
    int32_t id;             /* read-only */
    int32_t repeat;         /* read-only: INET_TIMER_PERIODIC or INET_TIMER_ONCE */
    uint64_t interval;      /* read-only: milliseconds */
    uint64_t expire;        /* private: microseconds of ostk_get_us */
    inet_timer_cb callback; /* private: null once deleted */
    void *arg;              /* read-only */
} inet_timer;

/* A watched descriptor; private to the loop (callers hold only its id). */
typedef struct inet_socket {
    struct list_head node;           /* private */
    int32_t id;                      /* read-only */
    int32_t fd;                      /* read-only: -1 once deleted */
    inet_socket_cb callback;         /* private: null once deleted */
    inet_pre_select_cb pre_select;   /* read-only */
    inet_post_select_cb post_select; /* read-only */
} inet_socket;

#if defined(__GNUC__)
#define INET_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define INET_PRINTF_LIKE(fmt, args)
#endif

/* The repeat argument of the timer calls; any other value is refused. */
#define INET_TIMER_PERIODIC (-1) /* runs every interval until deleted */
#define INET_TIMER_ONCE 1        /* runs once; its record then goes */

#pragma GCC visibility push(default)

/* Loops with an explicit handler. All return -1 on failure; the add calls
 * return the new record's id, which the matching delete takes. Any thread
 * may add and delete; inet_add_socket* does not wake the loop (see above). */
inet_handler *inet_init_core(int unused, const char *thread_name);
void inet_start_loop_core(inet_handler *handler);
void inet_stop_loop_core(inet_handler *handler);
int inet_add_high_precision_timer_core(inet_handler *handler, inet_timer_cb callback, void *arg, uint64_t interval_ms,
                                       int repeat);
int inet_add_timer_core(inet_handler *handler, inet_timer_cb callback, void *arg, uint32_t interval_s, int repeat);
int inet_del_timer_core(inet_handler *handler, int timer_id);
int inet_add_socket_core(inet_handler *handler, int fd, inet_socket_cb callback, inet_pre_select_cb pre_select,
                         inet_post_select_cb post_select);
int inet_del_socket_core(inet_handler *handler, int socket_id);

/* The process-wide loop. */
int inet_init(int unused);
void inet_start_loop(void);
int inet_add_high_precision_timer(inet_timer_cb callback, void *arg, uint64_t interval_ms, int repeat);
int inet_add_timer(inet_timer_cb callback, void *arg, uint32_t interval_s, int repeat);
int inet_del_timer(int timer_id);
int inet_add_socket(int fd, inet_socket_cb callback, inet_pre_select_cb pre_select, inet_post_select_cb post_select);
int inet_del_socket(int socket_id);

/* Prints "[func()]:[line]:message" to standard output; no newline is added. */
int inetd_debug(const char *func, int line, const char *fmt, ...) INET_PRINTF_LIKE(3, 4);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* COREKIT_INET_H */
