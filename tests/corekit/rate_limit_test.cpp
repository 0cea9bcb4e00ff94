// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The diagnostics rate limit shared by one call site among threads.
#include "internal/rate_limit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(DiagRateLimit, ThreadsSharingASiteGetOneBurstBetweenThemAndCountTheRest)
{
    corekit::diag_rate_limits_forget();
    static constinit corekit::DiagRateLimit site;
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 2000;
    std::atomic<unsigned> printed{0};
    std::atomic<unsigned> reported{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < kLinesEach; i++) {
                const corekit::DiagVerdict v = site.admit();
                printed += v.print ? 1 : 0;
                reported += v.suppressed;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    // All of it within one window, unless the machine stalled for longer.
    EXPECT_EQ(printed.load(), corekit::kDiagBurst);
    EXPECT_EQ(reported.load(), 0u);

    // Forgetting opens a new window without a summary.
    corekit::diag_rate_limits_forget();
    const corekit::DiagVerdict fresh = site.admit();
    EXPECT_TRUE(fresh.print);
    EXPECT_EQ(fresh.suppressed, 0u);
}

} // namespace
