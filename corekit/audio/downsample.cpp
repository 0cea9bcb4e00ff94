// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Halving the sample rate by averaging neighbours.
#include "corekit/audio/audio.h"

#include <string.h>

namespace {

constexpr int kSampleBytes = sizeof(int16_t);

// Samples are copied in and out: buffers from callers need not be aligned.
int16_t sample_at(const unsigned char *bytes, int index)
{
    int16_t sample;
    memcpy(&sample, bytes + static_cast<size_t>(index) * kSampleBytes, kSampleBytes);
    return sample;
}

} // namespace

extern "C" int audio_pcm_half_downsample(void *buf, int len)
{
    if (buf == nullptr || len <= 0)
        return -1;
    unsigned char *bytes = static_cast<unsigned char *>(buf);
    const int output_samples = len / (2 * kSampleBytes);
    for (int k = 0; k < output_samples; ++k) {
        const int32_t sum = int32_t{sample_at(bytes, 2 * k)} + int32_t{sample_at(bytes, 2 * k + 1)};
        const int16_t average = static_cast<int16_t>(sum / 2);
        memcpy(bytes + static_cast<size_t>(k) * kSampleBytes, &average, kSampleBytes);
    }
    return output_samples * kSampleBytes;
}
