/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* The log store: the last records the collector took, in a file of fixed
 * size that any number of readers map and read while the collector
 * writes. A ring of slots, each one record with its sender; a slot carries
 * the number of its record, cleared while it is written, so a reader tells
 * a whole record from one being replaced without a lock. By default on
 * tmpfs (under /run): a device's flash does not wear, and the store is
 * gone at a reboot as the collector's memory would be. */
#ifndef BUSCLI_STORE_H
#define BUSCLI_STORE_H

#include <stddef.h>
#include <stdint.h>

#include "log_entry.h"

#define STORE_MAGIC 0x474f4c42u /* "BLOG" */
#define STORE_VERSION 1u
#define STORE_DEFAULT_SIZE ((size_t)1024 * 1024)
#define STORE_MIN_SLOTS 16u
/* The sending process held the port of sender_id (log_sender.holds_id). */
#define STORE_HOLDS_ID 1u

typedef struct store_head {
    uint32_t magic;
    uint32_t version;
    uint32_t slot_size; /* sizeof(store_slot) */
    uint32_t slots;     /* a power of two */
    uint32_t next_seq;  /* the number the next record gets; the first is 1 */
    uint32_t reserved[11];
} store_head;

typedef struct store_slot {
    uint32_t seq; /* the record's number; 0 while it is written or empty */
    uint32_t received_lo;
    uint32_t received_hi; /* the time of receipt, ms since 1970 UTC */
    uint32_t sender_id;
    uint32_t port;
    int32_t pid; /* 0: unknown */
    int32_t uid; /* -1: unknown */
    char comm[16];
    uint32_t flags; /* STORE_HOLDS_ID */
    msg_log_rec rec;
    uint8_t pad[256 - 48 - sizeof(msg_log_rec)];
} store_slot;

typedef struct store {
    int fd;
    size_t size;
    store_head *head;
    store_slot *slots;
    uint32_t mask; /* slots - 1 */
    char path[4096];
} store;

/* Where the store is when --store does not say: $BUSCLI_STORE, else
 * /run/buscli/logs for
 * root, $XDG_RUNTIME_DIR/buscli-logs for others (both tmpfs), else
 * /tmp/buscli-UID/logs. */
void store_default_path(char *out, size_t size);
/* The collector's side: opens (or makes) the store at path with about
 * size bytes; a valid store of that size keeps its records. -1 told on
 * stderr. */
int store_open_writer(store *st, const char *path, size_t size);
void store_append(store *st, const log_entry *e);
/* A reader's side: maps the store read-only; -1 told on stderr. */
int store_open_reader(store *st, const char *path);
/* A copy of record seq into *out when it is still in its slot: 1, else 0
 * (overwritten, or being written). */
int store_read(const store *st, uint32_t seq, store_slot *out);
uint32_t store_next_seq(const store *st);
void store_close(store *st);

#endif
