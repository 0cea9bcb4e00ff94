/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* The bus's mutex tear-down refuses a mutex that is still held, by the
 * caller or by another thread, and leaves it in its slot, whatever the C
 * library's pthread_mutex_destroy says of a held mutex (musl's says 0).
 * Plain C on the public header, so it runs in every build, the musl one too;
 * exits 0 when every check passed. */
#include <pthread.h>
#include <stdio.h>
#include <unistd.h>

#include <busline/busline.h>

static int failures;

static void check(int ok, const char *what)
{
    printf("%s %s\n", ok ? "ok" : "FAIL", what);
    if (!ok)
        failures++;
}

/* A thread that takes the mutex, says so on held[1] and keeps it until a
 * byte arrives on release[0]. */
struct holder {
    pthread_mutex_t *mutex;
    int held[2];
    int release[2];
};

static void *hold(void *arg)
{
    struct holder *h = arg;
    char byte = 0;

    g_network_module.mutex_lock(h->mutex);
    if (write(h->held[1], &byte, 1) != 1 || read(h->release[0], &byte, 1) != 1)
        perror("holder pipe");
    g_network_module.mutex_unlock(h->mutex);
    return NULL;
}

/* Destroys the mutex in slot, which must be refused, then checks that the
 * slot still holds the mutex it held. */
static void check_refused(pthread_mutex_t **slot, const char *what)
{
    pthread_mutex_t *before = *slot;

    check(g_network_module.mutex_destroy(slot) == -1, what);
    check(*slot == before, "  and the slot keeps the mutex");
}

/* Destroys the free mutex in slot, which must succeed and empty it. */
static void check_destroyed(pthread_mutex_t **slot, const char *what)
{
    check(g_network_module.mutex_destroy(slot) == 0 && *slot == NULL, what);
}

static void held_by_this_thread(void)
{
    pthread_mutex_t *slot = NULL;

    check(g_network_module.mutex_init(&slot) == 0, "a mutex is made");
    g_network_module.mutex_lock(slot);
    check_refused(&slot, "a mutex this thread holds is not destroyed");
    g_network_module.mutex_unlock(slot);
    check_destroyed(&slot, "once unlocked it is destroyed and the slot emptied");
}

static void held_by_another_thread(void)
{
    struct holder h = {NULL, {-1, -1}, {-1, -1}};
    pthread_t thread;
    char byte = 0;

    if (g_network_module.mutex_init(&h.mutex) != 0 || pipe(h.held) != 0 || pipe(h.release) != 0 ||
        pthread_create(&thread, NULL, hold, &h) != 0) {
        check(0, "another thread holds a mutex");
        return;
    }
    check(read(h.held[0], &byte, 1) == 1, "another thread holds a mutex");
    check_refused(&h.mutex, "a mutex another thread holds is not destroyed");
    check(write(h.release[1], &byte, 1) == 1, "the other thread lets it go");
    pthread_join(thread, NULL);
    check_destroyed(&h.mutex, "then it is destroyed and the slot emptied");
    close(h.held[0]);
    close(h.held[1]);
    close(h.release[0]);
    close(h.release[1]);
}

int main(void)
{
    held_by_this_thread();
    held_by_another_thread();
    printf("mutex tear-down: %d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
