/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* corekit ring buffer: one writer hands time-stamped units of bytes to any
 * number of readers in the same process without copying them. The writer
 * reserves a region of the buffer's data area, fills it in place and commits
 * it; readers get pointers into the same area and hold a unit until they put
 * it back. Reservations skip the bytes of held units; units nobody holds are
 * overwritten as the writer wraps. Buffers are found by an integer key.
 *
 * Writer: ringbuffer_create, then rounds of ringbuffer_get_empty_buffer and
 * ringbuffer_push_unit, then ringbuffer_destroy (once; the writer uses the
 * buffer no more afterwards).
 * Reader: ringbuffer_attach, gets each matched by one ringbuffer_put_unit,
 * then exactly one ringbuffer_detach. A reader record must not be used after
 * its detach.
 * Results: 0 on success, one of the RINGBUFFER_ERR_ codes otherwise. */
#ifndef COREKIT_RINGBUFFER_H
#define COREKIT_RINGBUFFER_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "corekit/list/list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One row per result code: name, value, what it means. */
#define RINGBUFFER_ERROR_MAP(X) \
    X(RINGBUFFER_ERR_FAILED, -1, "no buffer under the key, a callback refused, a unit held 65535 times") \
    X(RINGBUFFER_ERR_PARAM, -10086, "null pointer, 0 bytes, slot index out of range") \
    X(RINGBUFFER_ERR_NO_NEW, -10087, "the reader is already at the newest unit; no unit near that time") \
    X(RINGBUFFER_ERR_UNIT_LOST, -10088, "never written, overwritten, or the reader fell behind") \
    X(RINGBUFFER_ERR_NO_SPACE, -10089, "larger than the area, or no region free of held units") \
    X(RINGBUFFER_ERR_DESTROYED, -10090, "destroyed: only put and detach still work")

enum ringbuffer_error {
#define RINGBUFFER_ERROR_ENUM(name, value, text) name = (value),
    RINGBUFFER_ERROR_MAP(RINGBUFFER_ERROR_ENUM)
#undef RINGBUFFER_ERROR_ENUM
};

/* The name of a result code ("RINGBUFFER_ERR_NO_SPACE"), or null for a
 * value that is none. */
static inline const char *ringbuffer_error_name(int code)
{
    switch (code) {
#define RINGBUFFER_ERROR_NAME(name, value, text) \
    case value: \
        return #name;
        RINGBUFFER_ERROR_MAP(RINGBUFFER_ERROR_NAME)
#undef RINGBUFFER_ERROR_NAME
    }
    return 0;
}

/* Sequence numbers run 1 .. 2147483646, 0, 1, ...; a slot never written has 0. */
#define RINGBUFFER_SEQ_MODULUS 2147483647u
#define RINGBUFFER_MAX_SLOTS 65535

typedef void (*ringbuffer_cb_t)(void *arg);

/* One unit descriptor; all zero at creation. */
typedef struct ringbuffer_slot {
    uint16_t valid;  /* private: 1 while the unit's bytes are intact */
    uint16_t holds;  /* private: gets on this slot not yet matched by a put */
    uint32_t offset; /* private: start of the unit in the data area */
    uint32_t len;    /* private */
    uint32_t seq;    /* private */
    int32_t time;    /* private: commit time, seconds since the Epoch */
} ringbuffer_slot_t;

#ifdef __cplusplus
/* The slot array is a flexible array member, which C++ takes as an extension. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
/* One heap block: this header, then the slot array. Fields other than data
 * and size are guarded by the library's locks; read them only through the
 * operations below. */
typedef struct ringbuffer {
    struct list_head link;       /* private: the registry's list */
    uint8_t *data;               /* read-only: the data area, size bytes, zero-filled at creation */
    uint32_t size;               /* read-only */
    pthread_mutex_t lock;        /* private: guards the slots, latest and both callback lists */
    struct list_head push_cbs;   /* private */
    struct list_head latest_cbs; /* private */
    int32_t key;                 /* private */
    int32_t users;               /* private: attached readers */
    uint16_t latest;             /* private: slot of the newest unit */
    uint16_t slot_count;         /* private */
    uint16_t alive;              /* private: 1 until ringbuffer_destroy */
    ringbuffer_slot_t slots[];   /* private */
} ringbuffer_t;
#ifdef __cplusplus
#pragma GCC diagnostic pop
#endif

/* The writer's reservation. */
typedef struct ringbuffer_buffer {
    uint8_t *data;   /* read-only: first byte of the reserved region */
    uint32_t size;   /* public: reserved length; set to the unit's length before the commit */
    uint32_t offset; /* read-only: start of the region in the data area */
} ringbuffer_buffer_t;

/* A unit handed to a reader; give it back with ringbuffer_put_unit. */
typedef struct ringbuffer_unit {
    uint32_t len;   /* read-only */
    uint8_t *data;  /* read-only: valid until the matching put */
    int32_t time;   /* read-only: commit time, seconds since the Epoch */
    uint16_t index; /* private: slot of the unit */
} ringbuffer_unit_t;

/* Owned by the reader; filled by ringbuffer_attach. */
typedef struct ringbuffer_reader {
    ringbuffer_t *rb; /* read-only: the buffer attached to */
    uint32_t seq;     /* private: sequence number at the cursor */
    uint16_t index;   /* private: slot at the cursor */
} ringbuffer_reader_t;

/* Pinned at compile time, in C and C++ alike: the slot is all fixed-width
 * fields, the same on every ABI; the reservation, unit and reader records
 * live in the callers' memory, their pointers first or after one 32-bit
 * field (the figures on each ABI are in the tests); a slot index fits its
 * 16 bits. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define RINGBUFFER_LAYOUT_CHECK(name, cond) static_assert(cond, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define RINGBUFFER_LAYOUT_CHECK(name, cond) _Static_assert(cond, #name)
#else
#define RINGBUFFER_LAYOUT_CHECK(name, cond) typedef char ringbuffer_layout_check_##name[(cond) ? 1 : -1]
#endif

RINGBUFFER_LAYOUT_CHECK(slot_size, sizeof(ringbuffer_slot_t) == 20);
RINGBUFFER_LAYOUT_CHECK(slot_holds, offsetof(ringbuffer_slot_t, holds) == 2);
RINGBUFFER_LAYOUT_CHECK(slot_offset, offsetof(ringbuffer_slot_t, offset) == 4);
RINGBUFFER_LAYOUT_CHECK(slot_len, offsetof(ringbuffer_slot_t, len) == 8);
RINGBUFFER_LAYOUT_CHECK(slot_seq, offsetof(ringbuffer_slot_t, seq) == 12);
RINGBUFFER_LAYOUT_CHECK(slot_time, offsetof(ringbuffer_slot_t, time) == 16);
RINGBUFFER_LAYOUT_CHECK(buffer_size, offsetof(ringbuffer_buffer_t, size) == sizeof(uint8_t *));
RINGBUFFER_LAYOUT_CHECK(buffer_offset, offsetof(ringbuffer_buffer_t, offset) == sizeof(uint8_t *) + 4);
RINGBUFFER_LAYOUT_CHECK(unit_data, offsetof(ringbuffer_unit_t, data) == sizeof(uint8_t *));
RINGBUFFER_LAYOUT_CHECK(unit_time, offsetof(ringbuffer_unit_t, time) == 2 * sizeof(uint8_t *));
RINGBUFFER_LAYOUT_CHECK(unit_index, offsetof(ringbuffer_unit_t, index) == 2 * sizeof(uint8_t *) + 4);
RINGBUFFER_LAYOUT_CHECK(reader_seq, offsetof(ringbuffer_reader_t, seq) == sizeof(ringbuffer_t *));
RINGBUFFER_LAYOUT_CHECK(reader_index, offsetof(ringbuffer_reader_t, index) == sizeof(ringbuffer_t *) + 4);
RINGBUFFER_LAYOUT_CHECK(slot_index, RINGBUFFER_MAX_SLOTS <= UINT16_MAX);

#undef RINGBUFFER_LAYOUT_CHECK

#pragma GCC visibility push(default)

/* A new buffer of size bytes and count slots (1 to 65535) under key; null for
 * a size or count out of range, a key in use or no memory. */
ringbuffer_t *ringbuffer_create(int32_t key, int32_t size, int32_t count);
/* Unregisters the key at once; the memory goes with the last detach. */
void ringbuffer_destroy(ringbuffer_t *rb);

/* Reserves size contiguous bytes free of held units, starting where the
 * newest unit ends (at 0 if they do not fit before the end of the area). */
int ringbuffer_get_empty_buffer(ringbuffer_t *rb, uint32_t size, ringbuffer_buffer_t *out);
/* Commits the last reservation as a unit of buf->size bytes (at most the
 * reserved size) and runs the push callbacks on this thread with the
 * buffer's lock held. Anything but the last uncommitted reservation is
 * ignored. */
void ringbuffer_push_unit(ringbuffer_t *rb, ringbuffer_buffer_t *buf);

int ringbuffer_attach(int32_t key, ringbuffer_reader_t *reader);
void ringbuffer_detach(ringbuffer_reader_t *reader);

/* The gets return RINGBUFFER_ERR_FAILED when the unit is already held 65535
 * times. */
/* The newest unit; moves the cursor there. With no valid newest unit the
 * latest callbacks run (without the lock) and the result is
 * RINGBUFFER_ERR_UNIT_LOST. */
int ringbuffer_get_latest_unit(ringbuffer_reader_t *reader, ringbuffer_unit_t *out);
/* The unit after the cursor; moves the cursor there. */
int ringbuffer_get_next_unit(ringbuffer_reader_t *reader, ringbuffer_unit_t *out);
/* The unit at the cursor again. */
int ringbuffer_get_current_unit(ringbuffer_reader_t *reader, ringbuffer_unit_t *out);
/* The valid unit whose time is nearest to t; RINGBUFFER_ERR_NO_NEW
 * with out untouched when no committed unit with a time lies within
 * 100000000 s of t. */
int ringbuffer_get_unit_by_time(ringbuffer_reader_t *reader, ringbuffer_unit_t *out, int32_t t);
int ringbuffer_put_unit(ringbuffer_reader_t *reader, ringbuffer_unit_t *unit);

/* Push callbacks must not call operations on the same buffer. Registering a
 * callback already on the list fails (whatever its arg). */
int ringbuffer_register_push_cb(ringbuffer_t *rb, ringbuffer_cb_t cb, void *arg);
int ringbuffer_unregister_push_cb(ringbuffer_t *rb, ringbuffer_cb_t cb);
int ringbuffer_register_latest_cb(ringbuffer_t *rb, ringbuffer_cb_t cb, void *arg);
int ringbuffer_unregister_latest_cb(ringbuffer_t *rb, ringbuffer_cb_t cb);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* COREKIT_RINGBUFFER_H */
