// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// PCM resampling: the averaging downsampler and the fixed-point half-band
// upsampler, checked against a reference implementation written here from
// the algorithm's description (not from the library's code).
#include "corekit/audio/audio.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>
#include <vector>

namespace {

using Samples = std::vector<int16_t>;

// ---- reference: each first-order all-pass section keeps its own last input
// and output, y = x_prev + c * (x - y_prev) / 2^14, in 64-bit arithmetic
// brought back to 32-bit words explicitly.
int32_t word(int64_t v)
{
    // Conversion to an unsigned type keeps the value modulo 2^32 with no signed overflow on the
    // way, so 2^31 comes back as -2^31 and a sum that leaves the 32-bit range wraps in a defined
    // manner.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}
int32_t shift14(int32_t v)
{
    // floor(v / 16384) without relying on >> of negative numbers
    const int64_t q = v / 16384;
    // Integer division truncates toward zero, which is one too high for a negative value with a
    // remainder: -1 / 16384 is 0 and is corrected to -1, while -16384 divides exactly and stays
    // -1.
    return static_cast<int32_t>((v % 16384 != 0 && v < 0) ? q - 1 : q);
}

// The two remembered words start at zero, as in a state that has just been initialised, so a fresh
// reference has to be paired with a cleared upsample_state. Feeding one object twice continues the
// stream.
struct ReferenceSection {
    int32_t coefficient;
    bool rounds; // the first section rounds, the others step toward zero
    int32_t last_in = 0, last_out = 0;

    // The old last_out goes into the difference and the old last_in into the sum, so both may be
    // overwritten only after out is known. From a clear start with coefficient 821, rounding and
    // an input of 16384, d is 1 and the output 821.
    int32_t run(int32_t in)
    {
        int32_t d;
        if (rounds) {
            // 8192 is half of 16384, so the floor becomes rounding to nearest with ties going up:
            // a difference of 8192 gives 1, one of -8192 gives 0.
            d = shift14(word(int64_t{in} - last_out + 8192));
        } else {
            // Adding one to a negative floor is not quite plain truncation. A difference of -16385
            // gives -2 and then -1, as truncation would, but an exact -16384 gives -1 and then 0.
            d = shift14(word(int64_t{in} - last_out));
            if (d < 0)
                d += 1;
        }
        const int32_t out = word(int64_t{last_in} + word(int64_t{d} * coefficient));
        last_in = in;
        last_out = out;
        return out;
    }
};

// Three sections in cascade, each fed with the output of the one before. The order of the
// coefficients matters, because the first section rounds differently from the other two.
struct ReferenceBranch {
    ReferenceSection sections[3];
    ReferenceBranch(int32_t c1, int32_t c2, int32_t c3) : sections{{c1, true}, {c2, false}, {c3, false}} {}

    int16_t run(int32_t in)
    {
        // The loop takes references because run() updates the section; a copy would lose the
        // history between samples.
        for (ReferenceSection &s : sections)
            in = s.run(in);
        // Removes the 2^14 scale and then clamps, so a settled 32768 becomes 32767 where a bare
        // cast to 16 bits would turn it into -32768.
        const int32_t value = shift14(in);
        return static_cast<int16_t>(value > 32767 ? 32767 : value < -32768 ? -32768 : value);
    }
    // The layout of upsample_state: last input, the three section outputs.
    void expect_state(const int32_t *values, const char *name) const
    {
        // Four words describe all three sections, since the last input of the second and third is
        // the last output of the section before them.
        EXPECT_EQ(values[0], sections[0].last_in) << name;
        EXPECT_EQ(values[1], sections[0].last_out) << name;
        EXPECT_EQ(values[2], sections[1].last_out) << name;
        EXPECT_EQ(values[3], sections[2].last_out) << name;
    }
};

struct ReferenceUpsampler {
    ReferenceBranch even{821, 6110, 12382};
    ReferenceBranch odd{3050, 9368, 15063};

    Samples run(const Samples &in)
    {
        Samples out;
        for (int16_t x : in) {
            // The added one shifts the signal up by one output step, which is why silence does not
            // settle at zero. The largest input gives 32768 * 16384 = 2^29, well inside 32 bits.
            const int32_t scaled = (int32_t{x} + 1) * 16384;
            // The even branch supplies the first sample of each output pair. For a first input of
            // 1000 its sections give 1001 * 821 = 821821, then 50 * 6110 = 305500, then 18 * 12382
            // = 222876, which shifts down to 13; the odd branch gives 97.
            out.push_back(even.run(scaled));
            out.push_back(odd.run(scaled));
        }
        return out;
    }
};

// ---- the library, on a buffer with room for the output
Samples upsample(const Samples &in, upsample_state *state)
{
    // The conversion works in place and doubles the data: two bytes per sample go in at the front,
    // four come out, so the buffer is sized for the result.
    std::vector<unsigned char> buf(in.size() * 4 + 1);
    memcpy(buf.data(), in.data(), in.size() * 2);
    // Lengths passed to the library and returned by it count bytes, not samples.
    const int len = static_cast<int>(in.size() * 2);
    EXPECT_EQ(audio_pcm_double_upsample(buf.data(), len, state), 2 * len);
    Samples out(in.size() * 2);
    memcpy(out.data(), buf.data(), out.size() * 2);
    return out;
}

upsample_state cleared_state()
{
    upsample_state state;
    // Filling with a non-zero pattern first makes sure that zeros found later come from the init
    // call and not from the stack.
    memset(&state, 0x5a, sizeof state);
    EXPECT_EQ(audio_pcm_double_upsample_init(&state, sizeof state), 0);
    return state;
}

// A few hundred samples that reach every corner: a rising tone, noise,
// full-scale steps both ways and silence.
Samples test_signal()
{
    Samples s;
    uint32_t noise = 12345;
    // The four parts have 120, 100, 120 and 60 samples, 400 in all; the block test below depends
    // on there being at least 80.
    for (int i = 0; i < 120; ++i)
        s.push_back(static_cast<int16_t>((i * i * 37) % 20000 - 10000));
    for (int i = 0; i < 100; ++i) {
        // Unsigned arithmetic wraps by definition and the seed is fixed, so the noise is the same
        // on each run. The upper 16 bits become the sample.
        noise = noise * 1103515245u + 12345u;
        s.push_back(static_cast<int16_t>(noise >> 16));
    }
    // The level flips after 20 samples: 0 to 19 are 32767, 20 to 39 are -32768, and so on.
    for (int i = 0; i < 120; ++i)
        s.push_back((i / 20) % 2 ? -32768 : 32767);
    s.insert(s.end(), 60, 0);
    return s;
}

TEST(HalfDownsample, AveragesNeighboursTruncatingTowardZero)
{
    // A pair is summed and halved with the fraction dropped: -3 and -4 give -7 / 2 = -3, and 32767
    // with -32768 gives -1 / 2 = 0. Two full-scale samples sum to 65534, which needs more than 16
    // bits.
    const struct {
        const char *name;
        Samples in;
        Samples out;
    } cases[] = {
        {"1 2 -3 -4", {1, 2, -3, -4}, {1, -3}},
        {"negative odd sums go toward zero", {-1, -2, -1, 0}, {-1, 0}},
        {"full scale", {32767, 32767, -32768, -32768}, {32767, -32768}},
        {"opposite extremes", {32767, -32768, -32768, 32767}, {0, 0}},
    };
    for (const auto &c : cases) {
        // The call overwrites its input, so it works on a copy of the table entry.
        Samples buf = c.in;
        EXPECT_EQ(audio_pcm_half_downsample(buf.data(), static_cast<int>(buf.size() * 2)),
                  static_cast<int>(c.out.size() * 2))
            << c.name;
        EXPECT_EQ(Samples(buf.begin(), buf.begin() + static_cast<long>(c.out.size())), c.out) << c.name;
    }
}

TEST(HalfDownsample, LengthsThatAreNotWholePairs)
{
    // A lone last sample (or byte) is dropped: only whole output samples are
    // counted, and nothing past them is written.
    Samples buf = {10, 20, 30, 99};
    // Six bytes are three samples: 10 and 20 average to 15, and 30 has no partner.
    EXPECT_EQ(audio_pcm_half_downsample(buf.data(), 6), 2);
    EXPECT_EQ(buf, (Samples{15, 20, 30, 99}));
    EXPECT_EQ(audio_pcm_half_downsample(buf.data(), 7), 2);
    // One sample makes no pair, which is a valid call with no output and so gives 0, unlike the
    // refused lengths below that give -1.
    EXPECT_EQ(audio_pcm_half_downsample(buf.data(), 2), 0);
    EXPECT_EQ(audio_pcm_half_downsample(buf.data(), 0), -1);
    EXPECT_EQ(audio_pcm_half_downsample(buf.data(), -4), -1);
    EXPECT_EQ(audio_pcm_half_downsample(nullptr, 4), -1);
}

TEST(DoubleUpsample, MatchesTheReferenceSampleForSampleAndInState)
{
    const Samples in = test_signal();
    upsample_state state = cleared_state();
    ReferenceUpsampler reference;
    const Samples expected = reference.run(in);
    const Samples got = upsample(in, &state);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], expected[i]) << "output sample " << i;
    // The state holds the odd branch in front of the even one, the reverse of the order in which
    // their samples are written.
    reference.odd.expect_state(&state.values[0], "odd branch (values 0-3)");
    reference.even.expect_state(&state.values[4], "even branch (values 4-7)");
}

TEST(DoubleUpsample, ImpulseResponseOfThePythonReference)
{
    // tests/corekit/audio_reference.py for 1000 followed by eleven zeros.
    const Samples expected = {13,   97,  321, 639, 795,  529, -44, -406, -221, 196, 264, -52,
                              -235, -29, 191, 73,  -148, -91, 115, 99,   -86,  -98, 65,  95};
    Samples in(12, 0);
    in[0] = 1000;
    upsample_state state = cleared_state();
    EXPECT_EQ(upsample(in, &state), expected);
}

TEST(DoubleUpsample, BlockByBlockEqualsTheWholeStream)
{
    const Samples in = test_signal();
    upsample_state whole_state = cleared_state();
    const Samples whole = upsample(Samples(in.begin(), in.begin() + 80), &whole_state);

    // 160 bytes at once against two blocks of 80 bytes.
    upsample_state block_state = cleared_state();
    Samples blocks = upsample(Samples(in.begin(), in.begin() + 40), &block_state);
    const Samples second = upsample(Samples(in.begin() + 40, in.begin() + 80), &block_state);
    blocks.insert(blocks.end(), second.begin(), second.end());
    EXPECT_EQ(blocks, whole);
    // Equal samples alone could hide a state that differs and shows up only in a later block, so
    // the states are compared as well.
    EXPECT_EQ(memcmp(&block_state, &whole_state, sizeof whole_state), 0);

    // Uneven blocks over the whole signal, down to one sample.
    upsample_state all_state = cleared_state();
    const Samples all = upsample(in, &all_state);
    upsample_state uneven_state = cleared_state();
    Samples uneven;
    const size_t sizes[] = {1, 7, 2, 160, 33};
    size_t pos = 0;
    for (size_t i = 0; pos < in.size(); ++i) {
        // The sizes add up to 203, so the 400 samples take one full cycle, then 1, 7, 2 and 160,
        // and a last block cut from 33 to 27.
        const size_t n = std::min(sizes[i % 5], in.size() - pos);
        const Samples part = upsample(Samples(in.begin() + static_cast<long>(pos),
                                              in.begin() + static_cast<long>(pos + n)),
                                      &uneven_state);
        uneven.insert(uneven.end(), part.begin(), part.end());
        pos += n;
    }
    EXPECT_EQ(uneven, all);
}

TEST(DoubleUpsample, FullScaleSaturatesInsteadOfWrapping)
{
    for (int16_t level : {int16_t{32767}, int16_t{-32768}}) {
        upsample_state state = cleared_state();
        const Samples out = upsample(Samples(200, level), &state);
        bool clipped = false;
        // The first 40 outputs, made from 20 inputs, are left out of the level check while the
        // filter settles; the reference comparison below covers them.
        for (size_t i = 40; i < out.size(); ++i) {
            // Settled near the level, never flipped to the other sign.
            EXPECT_GT(level > 0 ? out[i] : -out[i], 32000) << "level " << level << " sample " << i;
            // With the added one the upper level aims at 32768, so it is the clamp that brings it
            // to 32767.
            clipped |= out[i] == level;
        }
        EXPECT_TRUE(clipped) << "level " << level;
        ReferenceUpsampler reference;
        EXPECT_EQ(out, reference.run(Samples(200, level)));
    }
}

TEST(DoubleUpsample, SilenceSettlesAtOne)
{
    upsample_state state = cleared_state();
    const Samples out = upsample(Samples(200, 0), &state);
    // Once a section's input is constant and equals its last output, the difference is 0 and the
    // output repeats the input. Silence enters as 16384, so it leaves as 1.
    for (size_t i = 100; i < out.size(); ++i)
        ASSERT_EQ(out[i], 1) << "sample " << i;
}

TEST(DoubleUpsample, ShortOddAndUnalignedBuffers)
{
    // One byte: no sample, the state stays.
    unsigned char one[2] = {0x34, 0x12};
    upsample_state state = cleared_state();
    // The result is twice the given length even when no whole sample was present.
    EXPECT_EQ(audio_pcm_double_upsample(one, 1, &state), 2);
    EXPECT_EQ(one[0], 0x34);
    const upsample_state cleared = cleared_state();
    EXPECT_EQ(memcmp(&state, &cleared, sizeof state), 0);

    // An odd last byte plays no part.
    const Samples in = {1000, -1000};
    unsigned char odd[10] = {};
    memcpy(odd, in.data(), 4);
    odd[4] = 0x7f;
    upsample_state odd_state = cleared_state();
    EXPECT_EQ(audio_pcm_double_upsample(odd, 5, &odd_state), 10);
    upsample_state even_state = cleared_state();
    const Samples expected = upsample(in, &even_state);
    // Two inputs give four outputs, so eight of the ten reported bytes are compared.
    EXPECT_EQ(memcmp(odd, expected.data(), 8), 0);
    EXPECT_EQ(memcmp(&odd_state, &even_state, sizeof odd_state), 0);

    // A buffer at an odd address gives the same samples.
    const Samples signal = test_signal();
    // One extra byte in front moves the samples off their natural alignment, so direct 16-bit
    // access would be misaligned here.
    std::vector<unsigned char> shifted(signal.size() * 4 + 1);
    memcpy(shifted.data() + 1, signal.data(), signal.size() * 2);
    upsample_state shifted_state = cleared_state();
    EXPECT_EQ(audio_pcm_double_upsample(shifted.data() + 1, static_cast<int>(signal.size() * 2), &shifted_state),
              static_cast<int>(signal.size() * 4));
    upsample_state aligned_state = cleared_state();
    const Samples aligned = upsample(signal, &aligned_state);
    EXPECT_EQ(memcmp(shifted.data() + 1, aligned.data(), aligned.size() * 2), 0);
}

TEST(DoubleUpsample, RefusedArguments)
{
    upsample_state state = cleared_state();
    int16_t buf[4] = {1, 2, 0, 0};
    EXPECT_EQ(audio_pcm_double_upsample(nullptr, 4, &state), -1);
    EXPECT_EQ(audio_pcm_double_upsample(buf, 4, nullptr), -1);
    EXPECT_EQ(audio_pcm_double_upsample(buf, 0, &state), -1);
    EXPECT_EQ(audio_pcm_double_upsample(buf, -2, &state), -1);
    EXPECT_EQ(audio_pcm_double_upsample_init(nullptr, 32), -1);
    EXPECT_EQ(audio_pcm_double_upsample_init(&state, 0), -1);

    // Only the given size is cleared.
    memset(&state, 0x11, sizeof state);
    // Sixteen bytes cover values 0 to 3, so value 4 must still show the fill pattern.
    EXPECT_EQ(audio_pcm_double_upsample_init(&state, 16), 0);
    EXPECT_EQ(state.values[3], 0);
    EXPECT_EQ(state.values[4], 0x11111111);
}

} // namespace
