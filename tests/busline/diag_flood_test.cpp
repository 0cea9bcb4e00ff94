// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// A process floods an endpoint with malformed datagrams. The endpoint prints
// each diagnostic as defined, but no more than the burst per call site; the
// site's first line after the window reports exactly how many it suppressed.
#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "busline/busline.h"
#include "internal/rate_limit.h"
#include "tests/busline/bus_fixture.h"
#include "tests/busline/bus_lines.h"
#include "tests/fixtures/capture_stdout.h"

namespace {

using bustest::bus_lines;

constexpr uint32_t kVictim = 1400;
constexpr uint32_t kFlooder = 1401;
constexpr uint32_t kMid = 100;
constexpr int kFloodDatagrams = 1000;

// A sound message but for its first byte, which belongs to the magic number.
std::vector<uint8_t> wrong_magic()
{
    std::vector<uint8_t> msg = bustest::make_msg(kFlooder, kVictim, kMid, "flood", 5);
    msg[0] ^= 0x5A;
    return msg;
}

// Sends count malformed datagrams from a process of its own; exits 0 when
// every one was queued.
testkit::ChildProcess flood(int count)
{
    return testkit::ChildProcess::fork_fn([count] {
        // Its own lines (full queues) are not the endpoint's.
        if (!freopen("/dev/null", "w", stdout))
            return 2;
        bustest::RawPort port(kFlooder);
        if (!port.bound())
            return 1;
        const std::vector<uint8_t> msg = wrong_magic();
        for (int i = 0; i < count; i++) {
            // A full queue makes the send fail after its timeout: try again,
            // so the endpoint sees every datagram and the count is exact.
            while (port.send_bytes(msg, kVictim) != 0)
                usleep(1000);
        }
        return 0;
    });
}

// Receives until the flooder has ended and the queue is empty; counts
// dms_receive's results.
std::map<int, int> serve_until_done(dms_handler *h, testkit::ChildProcess &flooder, int *flooder_status)
{
    std::map<int, int> results;
    *flooder_status = -1;
    for (;;) {
        if (bustest::pump_once(h, 0))
            continue;
        if (*flooder_status >= 0 && !bustest::pump_once(h, 100))
            return results;
        if (*flooder_status < 0)
            *flooder_status = flooder.wait(1);
    }
}

// What one site printed: its lines, and the sum of its summaries.
struct SiteLines {
    size_t lines = 0;
    unsigned long suppressed = 0;
};

SiteLines site_lines(const std::vector<std::string> &lines, const std::string &func, const std::string &line)
{
    SiteLines site;
    const std::string summary_lead = func + ": ";
    const std::string summary_tail = " lines suppressed\n";
    for (const std::string &l : lines) {
        if (l == func + ": " + line) {
            site.lines++;
            continue;
        }
        if (l.compare(0, summary_lead.size(), summary_lead) == 0 && l.size() > summary_tail.size() &&
            l.compare(l.size() - summary_tail.size(), summary_tail.size(), summary_tail) == 0)
            site.suppressed += std::stoul(l.substr(summary_lead.size()));
    }
    return site;
}

long long now_us()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

struct Site {
    const char *func;
    const char *line;
};
const Site kSites[] = {
    {"dms_msg_sanity_check", "receive message with wrong magic number\n"},
    {"dms_receive", "msg sanity check fail.\n"},
};

TEST(DiagnosticFlood, EachSitePrintsItsBurstPerWindowAndCountsTheRest)
{
    dms_handler *h = dms_create_handler(kVictim);
    ASSERT_NE(h, nullptr);

    testkit::StdoutCapture out;
    const long long started_us = now_us();
    testkit::ChildProcess flooder = flood(kFloodDatagrams);
    int status = -1;
    serve_until_done(h, flooder, &status);
    const long long flood_us = now_us() - started_us;
    const std::vector<std::string> flood_lines = bus_lines(out.text());
    const int flood_status = status;

    // A new window: one more datagram is reported, each site's line led by
    // the number it dropped in the last one.
    usleep(static_cast<useconds_t>(corekit::kDiagIntervalUs + 100000));
    testkit::ChildProcess last = flood(1);
    serve_until_done(h, last, &status);
    // Checked only now: a failure message would land in the capture.
    const std::vector<std::string> lines = bus_lines(out.stop());
    ASSERT_EQ(flood_status, 0);
    ASSERT_EQ(status, 0);

    // At most the burst per site in each window the flood lasted (one,
    // unless the machine is very slow), and nothing else.
    const size_t windows = 1 + static_cast<size_t>(flood_us / static_cast<long long>(corekit::kDiagIntervalUs));
    for (const Site &site : kSites) {
        const SiteLines seen = site_lines(flood_lines, site.func, site.line);
        EXPECT_GE(seen.lines, corekit::kDiagBurst) << site.func;
        EXPECT_LE(seen.lines, corekit::kDiagBurst * windows) << site.func;
    }
    EXPECT_LE(flood_lines.size(), 2 * (corekit::kDiagBurst + 1) * windows) << "other lines were printed";

    ASSERT_EQ(lines.size(), flood_lines.size() + 4);
    for (size_t i = 0; i < 2; i++) {
        const Site &site = kSites[i];
        EXPECT_EQ(lines[lines.size() - 4 + 2 * i + 1], std::string(site.func) + ": " + site.line);
        const std::string &summary = lines[lines.size() - 4 + 2 * i];
        EXPECT_NE(summary.find(" lines suppressed\n"), std::string::npos) << summary;
        // Every datagram is either printed or counted, exactly once.
        const SiteLines all = site_lines(lines, site.func, site.line);
        EXPECT_EQ(all.lines + all.suppressed, static_cast<unsigned long>(kFloodDatagrams + 1)) << site.func;
    }

    dms_destroy_handler(h);
}

} // namespace
