/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* The log store's file: made and written by the collector, mapped and read
 * by readers. A reader trusts nothing in it: every size is checked against
 * the file before a slot is touched. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store.h"

/* A slot is 256 bytes on every machine: the file reads the same. */
typedef char store_slot_is_256_bytes[sizeof(store_slot) == 256 ? 1 : -1];
typedef char store_head_is_64_bytes[sizeof(store_head) == 64 ? 1 : -1];

void store_default_path(char *out, size_t size)
{
    /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
    const char *chosen = getenv("BUSCLI_STORE");

    if (chosen != NULL && chosen[0] != '\0')
        (void)snprintf(out, size, "%s", chosen);
    else if (geteuid() == 0)
        (void)snprintf(out, size, "/run/buscli/logs");
    else if (runtime != NULL && runtime[0] == '/')
        (void)snprintf(out, size, "%s/buscli-logs", runtime);
    else
        (void)snprintf(out, size, "/tmp/buscli-%ld/logs", (long)geteuid());
}

static uint32_t slots_for(size_t size)
{
    uint32_t slots = STORE_MIN_SLOTS;

    while ((size_t)slots * 2 * sizeof(store_slot) + sizeof(store_head) <= size && slots < (1u << 30))
        slots *= 2;
    return slots;
}

static size_t file_size(uint32_t slots)
{
    return sizeof(store_head) + (size_t)slots * sizeof(store_slot);
}

static int map(store *st, int prot, uint32_t slots)
{
    /* The writer's pages all at once: what the store costs is there from
     * the start, not grown into. */
    const int populate = (prot & PROT_WRITE) ? MAP_POPULATE : 0;
    void *p = mmap(NULL, st->size, prot, MAP_SHARED | populate, st->fd, 0);

    if (p == MAP_FAILED) {
        /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
        fprintf(stderr, "buscli: store %s: %s\n", st->path, strerror(errno));
        return -1;
    }
    st->head = p;
    st->slots = (store_slot *)((char *)p + sizeof(store_head));
    st->mask = slots - 1; /* as checked, whatever the file says later */
    return 0;
}

/* The head as the file has it, checked against the file's size. */
static int valid_head(const store_head *h, size_t size)
{
    return h->magic == STORE_MAGIC && h->version == STORE_VERSION && h->slot_size == sizeof(store_slot) &&
           h->slots >= STORE_MIN_SLOTS && (h->slots & (h->slots - 1)) == 0 && h->slots <= (1u << 30) &&
           size >= file_size(h->slots);
}

/* The directory of the default store: made for this user alone where it
 * is missing; one that is another user's is refused. */
static int make_parent(const char *path)
{
    char dir[4096];
    char *slash;
    struct stat st;

    (void)snprintf(dir, sizeof dir, "%s", path);
    slash = strrchr(dir, '/');
    if (slash == NULL || slash == dir)
        return 0;
    *slash = '\0';
    if (mkdir(dir, 0755) != 0 && errno != EEXIST)
        return -1;
    if (lstat(dir, &st) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode) || (st.st_uid != geteuid() && st.st_uid != 0)) {
        errno = EPERM;
        return -1;
    }
    return 0;
}

/* A fresh store beside path, renamed over it: a reader of the old one
 * keeps its mapping whole. */
static int make_fresh(store *st, const char *path, uint32_t slots)
{
    char tmp[4096 + 16];
    store_head h;
    int fd;

    (void)snprintf(tmp, sizeof tmp, "%s.XXXXXX", path);
    fd = mkstemp(tmp);
    if (fd < 0)
        return -1;
    memset(&h, 0, sizeof h);
    h.magic = STORE_MAGIC;
    h.version = STORE_VERSION;
    h.slot_size = sizeof(store_slot);
    h.slots = slots;
    h.next_seq = 1;
    if (fchmod(fd, 0640) != 0 || ftruncate(fd, (off_t)file_size(slots)) != 0 ||
        pwrite(fd, &h, sizeof h, 0) != (ssize_t)sizeof h || rename(tmp, path) != 0) {
        const int err = errno;
        (void)close(fd);
        (void)unlink(tmp);
        errno = err;
        return -1;
    }
    st->fd = fd;
    st->size = file_size(slots);
    return 0;
}

int store_open_writer(store *st, const char *path, size_t size)
{
    const uint32_t slots = slots_for(size);
    struct stat sb;
    store_head h;
    int fd;

    memset(st, 0, sizeof *st);
    st->fd = -1;
    (void)snprintf(st->path, sizeof st->path, "%s", path);
    if (make_parent(path) != 0)
        goto failed;
    fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    /* The lock first: a store another collector writes to is neither
     * reused nor replaced. */
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        fprintf(stderr, "buscli: store %s: another collector writes to it\n", path);
        (void)close(fd);
        return -1;
    }
    if (fd >= 0 &&
        (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_uid != geteuid() ||
         pread(fd, &h, sizeof h, 0) != (ssize_t)sizeof h || !valid_head(&h, (size_t)sb.st_size) || h.slots != slots)) {
        (void)close(fd);
        fd = -1;
    }
    if (fd >= 0) {
        st->fd = fd;
        st->size = file_size(slots);
    } else if (make_fresh(st, path, slots) != 0) {
        goto failed;
    }
    if (fd < 0 && flock(st->fd, LOCK_EX | LOCK_NB) != 0) {
        fprintf(stderr, "buscli: store %s: another collector writes to it\n", path);
        store_close(st);
        return -1;
    }
    return map(st, PROT_READ | PROT_WRITE, slots);
failed:
    /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
    fprintf(stderr, "buscli: store %s: %s\n", path, strerror(errno));
    return -1;
}

void store_append(store *st, const log_entry *e)
{
    const uint32_t seq = st->head->next_seq == 0 ? 1 : st->head->next_seq;
    store_slot *slot = &st->slots[seq & st->mask];

    /* Cleared first, filled, numbered last: a reader that copied a slot
     * and finds the same number before and after has a whole record. */
    __atomic_store_n(&slot->seq, 0u, __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_RELEASE);
    slot->received_lo = (uint32_t)e->received_ms;
    slot->received_hi = (uint32_t)(e->received_ms >> 32);
    slot->sender_id = e->sender.id;
    slot->port = e->sender.port;
    slot->pid = (int32_t)e->sender.pid;
    slot->uid = (int32_t)e->sender.uid;
    slot->flags = e->sender.holds_id ? STORE_HOLDS_ID : 0u;
    memset(slot->comm, 0, sizeof slot->comm);
    memcpy(slot->comm, e->sender.comm, strnlen(e->sender.comm, sizeof slot->comm - 1));
    slot->rec = e->rec;
    __atomic_store_n(&slot->seq, seq, __ATOMIC_RELEASE);
    /* 0 stays the mark of a slot being written. */
    __atomic_store_n(&st->head->next_seq, seq + 1 == 0 ? 1 : seq + 1, __ATOMIC_RELEASE);
}

int store_open_reader(store *st, const char *path)
{
    struct stat sb;
    store_head h;

    memset(st, 0, sizeof *st);
    (void)snprintf(st->path, sizeof st->path, "%s", path);
    st->fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (st->fd < 0 || fstat(st->fd, &sb) != 0) {
        /* NOLINTNEXTLINE(concurrency-mt-unsafe): buscli runs one thread */
        fprintf(stderr, "buscli: store %s: %s%s\n", path, strerror(errno),
                errno == ENOENT ? " (is a collector running? buscli logd)" : "");
        store_close(st);
        return -1;
    }
    if (!S_ISREG(sb.st_mode) || pread(st->fd, &h, sizeof h, 0) != (ssize_t)sizeof h ||
        !valid_head(&h, (size_t)sb.st_size)) {
        fprintf(stderr, "buscli: store %s: not a log store\n", path);
        store_close(st);
        return -1;
    }
    /* The size from the file, not from its head: the collector never
     * shrinks a store in place, so the mapping stays whole. */
    st->size = file_size(h.slots);
    if (map(st, PROT_READ, h.slots) != 0) {
        store_close(st);
        return -1;
    }
    return 0;
}

uint32_t store_next_seq(const store *st)
{
    return __atomic_load_n(&st->head->next_seq, __ATOMIC_ACQUIRE);
}

int store_read(const store *st, uint32_t seq, store_slot *out)
{
    const store_slot *slot = &st->slots[seq & st->mask];
    const uint32_t before = __atomic_load_n(&slot->seq, __ATOMIC_ACQUIRE);

    if (before != seq || seq == 0)
        return 0;
    memcpy(out, slot, sizeof *out);
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    return __atomic_load_n(&slot->seq, __ATOMIC_RELAXED) == seq;
}

void store_close(store *st)
{
    if (st->head != NULL)
        (void)munmap(st->head, st->size);
    if (st->fd >= 0)
        (void)close(st->fd);
    st->head = NULL;
    st->slots = NULL;
    st->fd = -1;
}
