// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The diagnostics rate limit: its windows on a clock the test sets, and one
// call site shared among threads.
#include "internal/rate_limit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kInterval = static_cast<int64_t>(corekit::kDiagIntervalUs);
// Far from 0, so a window that wrongly starts at 0 shows.
constexpr uint64_t kBaseUs = 7 * corekit::kDiagIntervalUs + 123;

uint64_t g_now_us = kBaseUs;
uint64_t test_clock()
{
    return g_now_us;
}

// Lines of one site at one clock reading (kBaseUs + at_us), and what the
// limit made of them.
struct Step {
    int64_t at_us;
    unsigned lines;
    unsigned printed;
    unsigned reported; // the suppressed count handed to the first printed line
};

struct WindowCase {
    const char *what;
    std::vector<Step> steps;
};

const WindowCase kWindowCases[] = {
    {"a window lasts its whole interval and ends at its last microsecond",
     {{0, corekit::kDiagBurst + 5, corekit::kDiagBurst, 0}, {kInterval - 1, 1, 0, 0}, {kInterval, 1, 1, 6}}},
    {"a window starts at the line that opens it, not where the last one started",
     {{0, corekit::kDiagBurst, corekit::kDiagBurst, 0},
      {kInterval + 500, corekit::kDiagBurst, corekit::kDiagBurst, 0},
      {2 * kInterval + 499, 1, 0, 0},
      {2 * kInterval + 500, 1, 1, 1}}},
    // A thread that read the clock before another one opened the window
    // reaches the limit after it: it is counted in that window.
    {"a reading older than the window belongs to the window",
     {{0, corekit::kDiagBurst, corekit::kDiagBurst, 0}, {-1, 1, 0, 0}, {kInterval, 1, 1, 1}}},
    {"the first line ever opens a window at its own time",
     {{0, 1, 1, 0}, {kInterval - 1, corekit::kDiagBurst, corekit::kDiagBurst - 1, 0}, {kInterval, 1, 1, 1}}},
};

void PrintTo(const WindowCase &c, std::ostream *os)
{
    *os << c.what;
}

class DiagWindows : public ::testing::TestWithParam<WindowCase> {
protected:
    void SetUp() override
    {
        corekit::diag_rate_limits_forget();
        corekit::diag_set_clock(test_clock);
    }
    void TearDown() override { corekit::diag_set_clock(corekit::diag_monotonic_us); }
};

TEST_P(DiagWindows, PrintTheBurstAndReportTheRestInTheNextWindow)
{
    corekit::DiagRateLimit site;
    for (const Step &step : GetParam().steps) {
        g_now_us = static_cast<uint64_t>(static_cast<int64_t>(kBaseUs) + step.at_us);
        unsigned printed = 0;
        unsigned reported = 0;
        for (unsigned i = 0; i < step.lines; i++) {
            const corekit::DiagVerdict v = site.admit();
            printed += v.print ? 1 : 0;
            reported += v.suppressed;
        }
        EXPECT_EQ(printed, step.printed) << "lines printed at +" << step.at_us << " us";
        EXPECT_EQ(reported, step.reported) << "suppressed lines reported at +" << step.at_us << " us";
    }
}

INSTANTIATE_TEST_SUITE_P(RateLimit, DiagWindows, ::testing::ValuesIn(kWindowCases),
                         [](const ::testing::TestParamInfo<WindowCase> &info) {
                             std::string name;
                             for (const char *c = info.param.what; *c; c++)
                                 name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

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

// The windows' own clock is the monotonic clock in microseconds.
TEST(DiagRateLimit, RealClockIsTheMonotonicClockInMicroseconds)
{
    const auto now_us = [] {
        struct timespec ts = {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
    };
    for (int i = 0; i < 100; i++) {
        const uint64_t before = now_us();
        const uint64_t read = corekit::diag_monotonic_us();
        const uint64_t after = now_us();
        ASSERT_LE(before, read);
        ASSERT_LE(read, after);
    }
}

} // namespace
