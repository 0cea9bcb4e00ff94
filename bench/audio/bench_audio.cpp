// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// bench_audio: cost per sample of corekit's two PCM converters on 20 ms
// blocks (8 kHz up to 16 kHz, 16 kHz down to 8 kHz), next to the speexdsp
// resampler at quality 0 and 3 on the same input in the same run.
//
// Each figure is processor time, the best of several rounds; the
// corekit figures include copying each block into the in-place buffer.
#include "corekit/audio/audio.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <vector>

#ifdef HAVE_SPEEXDSP
#include <speex/speex_resampler.h>
#endif

namespace {

constexpr int low_rate = 8000;
constexpr int high_rate = 16000;
constexpr int block_ms = 20;
constexpr int low_block = low_rate * block_ms / 1000;   // 160 samples
constexpr int high_block = high_rate * block_ms / 1000; // 320 samples
constexpr int blocks_per_round = 2000;                  // 40 s of audio
constexpr int rounds = 7;

// Processor time of this (the only) thread: what a block costs the board's
// one core, whatever else the machine runs.
double now_ns()
{
    timespec t = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// Speech-like test input: two tones and some noise, looping.
std::vector<int16_t> make_input(int samples)
{
    std::vector<int16_t> s(static_cast<size_t>(samples));
    uint32_t noise = 1;
    for (int i = 0; i < samples; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const int tone = ((i * 440) % 8000) - 4000 + ((i * 1230) % 6000) - 3000;
        s[static_cast<size_t>(i)] = static_cast<int16_t>(tone * 3 + static_cast<int16_t>(noise >> 16) / 8);
    }
    return s;
}

// A converter run over one round of blocks; returns a checksum so the work
// cannot be optimised away.
struct Contender {
    const char *name;
    int64_t (*run_round)(void *ctx, const int16_t *input, int block);
    void *ctx;
};

double best_ns_per_input_sample(const Contender &c, const std::vector<int16_t> &input, int block, int64_t *sum)
{
    double best = 0;
    for (int r = 0; r < rounds; ++r) {
        const double start = now_ns();
        *sum += c.run_round(c.ctx, input.data(), block);
        const double ns = (now_ns() - start) / (static_cast<double>(blocks_per_round) * block);
        if (r == 0 || ns < best)
            best = ns;
    }
    return best;
}

int64_t corekit_up_round(void *, const int16_t *input, int block)
{
    std::vector<unsigned char> buf(static_cast<size_t>(block) * 4);
    upsample_state state;
    audio_pcm_double_upsample_init(&state, sizeof state);
    int64_t sum = 0;
    for (int b = 0; b < blocks_per_round; ++b) {
        memcpy(buf.data(), input + static_cast<size_t>(b) * block, static_cast<size_t>(block) * 2);
        sum += audio_pcm_double_upsample(buf.data(), block * 2, &state);
        sum += buf[static_cast<size_t>(block)];
    }
    return sum;
}

int64_t corekit_down_round(void *, const int16_t *input, int block)
{
    std::vector<unsigned char> buf(static_cast<size_t>(block) * 2);
    int64_t sum = 0;
    for (int b = 0; b < blocks_per_round; ++b) {
        memcpy(buf.data(), input + static_cast<size_t>(b) * block, static_cast<size_t>(block) * 2);
        sum += audio_pcm_half_downsample(buf.data(), block * 2);
        sum += buf[1];
    }
    return sum;
}

#ifdef HAVE_SPEEXDSP
struct SpeexCtx {
    int quality;
    int in_rate, out_rate;
};

int64_t speex_round(void *ctx, const int16_t *input, int block)
{
    const SpeexCtx &c = *static_cast<const SpeexCtx *>(ctx);
    int err = 0;
    SpeexResamplerState *st = speex_resampler_init(1, c.in_rate, c.out_rate, c.quality, &err);
    if (st == nullptr)
        return 0;
    speex_resampler_skip_zeros(st);
    std::vector<int16_t> out(static_cast<size_t>(block) * 2 + 16);
    int64_t sum = 0;
    for (int b = 0; b < blocks_per_round; ++b) {
        spx_uint32_t in_len = static_cast<spx_uint32_t>(block);
        spx_uint32_t out_len = static_cast<spx_uint32_t>(out.size());
        speex_resampler_process_int(st, 0, input + static_cast<size_t>(b) * block, &in_len, out.data(), &out_len);
        sum += out_len + out[0];
    }
    speex_resampler_destroy(st);
    return sum;
}
#endif

void compare(const char *direction, int block, const std::vector<int16_t> &input, Contender corekit_run, int in_rate,
             int out_rate)
{
    int64_t sum = 0;
    const double ours = best_ns_per_input_sample(corekit_run, input, block, &sum);
    printf("%s, %d-sample blocks (%d ms at %d Hz):\n", direction, block, block_ms, in_rate);
    printf("  %-22s %8.2f ns/input sample\n", "corekit", ours);
#ifdef HAVE_SPEEXDSP
    for (int quality : {0, 3}) {
        SpeexCtx ctx = {quality, in_rate, out_rate};
        const Contender peer = {"speexdsp", speex_round, &ctx};
        const double theirs = best_ns_per_input_sample(peer, input, block, &sum);
        printf("  speexdsp quality %d     %8.2f ns/input sample   speexdsp/corekit = %.1fx\n", quality, theirs,
               theirs / ours);
    }
#else
    (void)in_rate;
    (void)out_rate;
    printf("  speexdsp: not built (libspeexdsp-dev missing)\n");
#endif
    printf("  (checksum %lld)\n", static_cast<long long>(sum));
}

} // namespace

int main()
{
    printf("bench_audio: best of %d rounds of %d blocks each\n", rounds, blocks_per_round);
    const std::vector<int16_t> low = make_input(blocks_per_round * low_block);
    const std::vector<int16_t> high = make_input(blocks_per_round * high_block);
    compare("upsample 8 kHz -> 16 kHz", low_block, low, {"corekit", corekit_up_round, nullptr}, low_rate, high_rate);
    compare("downsample 16 kHz -> 8 kHz", high_block, high, {"corekit", corekit_down_round, nullptr}, high_rate,
            low_rate);
    return 0;
}
