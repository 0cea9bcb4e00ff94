// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The ring buffer against its reference model: seeded random sequences of
// every operation, run on both; any disagreement names the seed and step.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ringbuffer_model_fixture.h"

namespace {

constexpr int32_t kKey = 0x5EED;

std::vector<uint8_t> random_ops(uint32_t seed, size_t length)
{
    std::mt19937 gen(seed);
    std::vector<uint8_t> bytes(length);
    for (uint8_t &b : bytes)
        b = static_cast<uint8_t>(gen());
    return bytes;
}

TEST(RingbufferModel, RandomSequencesAgreeWithThePlainSlotScan)
{
    size_t commits = 0;
    size_t lost = 0;
    size_t blocked = 0;
    for (uint32_t seed = 1; seed <= 400; seed++) {
        const std::vector<uint8_t> ops = random_ops(seed, 20000);
        ringmodel::Harness harness(kKey);
        const std::string failure = harness.run(ops.data(), ops.size());
        ASSERT_EQ(failure, "") << "seed " << seed;
        commits += harness.commits();
        lost += harness.lost_units();
        blocked += harness.blocked_reservations();
    }
    // The sequences reach the interesting paths, not only the easy ones.
    EXPECT_GT(commits, 150000u) << commits;
    EXPECT_GT(lost, 20000u) << lost;
    EXPECT_GT(blocked, 20000u) << blocked;
}

} // namespace
