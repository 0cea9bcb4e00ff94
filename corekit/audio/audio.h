/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* corekit PCM resampling: mono, signed 16-bit samples in host byte order,
 * converted in place between two rates that differ by a factor of two.
 * Lengths are in bytes. */
#ifndef COREKIT_AUDIO_H
#define COREKIT_AUDIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* The upsampler's memory of one stream: the Q14 fixed-point state of its two
 * all-pass branches (0-3 the odd samples' branch, 4-7 the even samples'),
 * carried from one block to the next. */
typedef struct upsample_state {
    int32_t values[8];
} upsample_state;

/* Halves the rate in place: output sample k is the average of input samples
 * 2k and 2k + 1 (truncated toward zero), written from the start of buf.
 * Returns the output length in bytes (len / 4 samples; a lone last sample or
 * byte is dropped), or -1 if buf is null or len <= 0. */
int audio_pcm_half_downsample(void *buf, int len);

/* Zero-fills size bytes of state (sizeof(upsample_state) for a new stream).
 * 0, or -1 if state is null or size <= 0. */
int audio_pcm_double_upsample_init(upsample_state *state, int size);

/* Doubles the rate in place with a fixed-point half-band interpolator: buf
 * holds len bytes of input and room for 2 * len bytes of output. Converting
 * a stream block by block with one state gives the same samples as
 * converting it whole. Returns 2 * len (an odd last byte plays no part), or
 * -1 if a pointer is null or len <= 0. */
int audio_pcm_double_upsample(void *buf, int len, upsample_state *state);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* COREKIT_AUDIO_H */
