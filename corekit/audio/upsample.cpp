// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Doubling the sample rate with a half-band interpolator: two branches, each
// a cascade of three first-order all-pass sections in Q14 fixed point. The
// even output samples come from branch A, the odd ones from branch B.
#include "corekit/audio/audio.h"

#include <string.h>

namespace {

constexpr int kSampleBytes = sizeof(int16_t);
constexpr int kQ14Shift = 14;
constexpr int32_t kQ14Half = 1 << (kQ14Shift - 1);

struct BranchCoefficients {
    int32_t c1, c2, c3;
};
constexpr BranchCoefficients kBranchA = {821, 6110, 12382};
constexpr BranchCoefficients kBranchB = {3050, 9368, 15063};

// Where each branch keeps its four values in upsample_state.
constexpr int kBranchBOffset = 0;
constexpr int kBranchAOffset = 4;

// One branch's state: last scaled input, the outputs of its first two
// sections, and its last output.
struct BranchState {
    int32_t input, section1, section2, output;
};

// The algorithm is defined on two's-complement 32-bit words; these wrap
// like the target's arithmetic instead of overflowing.
int32_t wrap_add(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t wrap_sub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
int32_t wrap_mul(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// A Q14 difference brought down to an integer, one step nearer zero when
// negative.
int32_t scaled_down_toward_zero(int32_t difference)
{
    const int32_t scaled = difference >> kQ14Shift;
    return scaled < 0 ? scaled + 1 : scaled;
}

// Runs one scaled input through a branch; returns the branch's new output.
// Inlined so that both branches' state stays in registers across the block.
[[gnu::always_inline]] inline int32_t run_branch(BranchState *state, const BranchCoefficients &c, int32_t scaled_input)
{
    const int32_t d1 = wrap_add(wrap_sub(scaled_input, state->section1), kQ14Half) >> kQ14Shift;
    const int32_t section1 = wrap_add(state->input, wrap_mul(d1, c.c1));
    const int32_t d2 = scaled_down_toward_zero(wrap_sub(section1, state->section2));
    const int32_t section2 = wrap_add(state->section1, wrap_mul(d2, c.c2));
    const int32_t d3 = scaled_down_toward_zero(wrap_sub(section2, state->output));
    const int32_t output = wrap_add(state->section2, wrap_mul(d3, c.c3));
    *state = {scaled_input, section1, section2, output};
    return output;
}

int16_t to_sample(int32_t q14_value)
{
    const int32_t value = q14_value >> kQ14Shift;
    if (value > INT16_MAX)
        return INT16_MAX;
    if (value < INT16_MIN)
        return INT16_MIN;
    return static_cast<int16_t>(value);
}

BranchState load_branch(const upsample_state &state, int offset)
{
    return {state.values[offset], state.values[offset + 1], state.values[offset + 2], state.values[offset + 3]};
}

void store_branch(upsample_state *state, int offset, const BranchState &branch)
{
    state->values[offset] = branch.input;
    state->values[offset + 1] = branch.section1;
    state->values[offset + 2] = branch.section2;
    state->values[offset + 3] = branch.output;
}

} // namespace

extern "C" int audio_pcm_double_upsample_init(upsample_state *state, int size)
{
    if (state == nullptr || size <= 0)
        return -1;
    memset(state, 0, static_cast<size_t>(size));
    return 0;
}

extern "C" int audio_pcm_double_upsample(void *buf, int len, upsample_state *state)
{
    if (buf == nullptr || state == nullptr || len <= 0)
        return -1;
    unsigned char *bytes = static_cast<unsigned char *>(buf);
    // The input moves behind the output area; sample k is read before the
    // output (four bytes per input sample) can reach it.
    const unsigned char *input = bytes + len;
    memcpy(bytes + len, bytes, static_cast<size_t>(len));

    BranchState a = load_branch(*state, kBranchAOffset);
    BranchState b = load_branch(*state, kBranchBOffset);
    const int input_samples = len / kSampleBytes;
    for (int k = 0; k < input_samples; ++k) {
        int16_t sample;
        memcpy(&sample, input + static_cast<size_t>(k) * kSampleBytes, kSampleBytes);
        const int32_t scaled = (int32_t{sample} + 1) * (1 << kQ14Shift);
        const int16_t even = to_sample(run_branch(&a, kBranchA, scaled));
        const int16_t odd = to_sample(run_branch(&b, kBranchB, scaled));
        memcpy(bytes + 2 * static_cast<size_t>(k) * kSampleBytes, &even, kSampleBytes);
        memcpy(bytes + (2 * static_cast<size_t>(k) + 1) * kSampleBytes, &odd, kSampleBytes);
    }
    store_branch(state, kBranchAOffset, a);
    store_branch(state, kBranchBOffset, b);
    return 2 * len;
}
