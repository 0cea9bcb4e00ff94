// A process floods an endpoint with malformed datagrams. The endpoint prints
// each diagnostic as defined, but no more than the burst per call site; the
// site's first line after the window reports exactly how many it suppressed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "busline/busline.h"
#include "corekit/common/rate_limit.h"
#include "tests/busline/bus_fixture.h"
#include "tests/busline/bus_lines.h"
#include "tests/fixtures/capture_stdout.h"

namespace {

using bustest::bus_lines;

constexpr uint32_t kVictim = 1400;
constexpr uint32_t kFlooder = 1401;
constexpr uint32_t kMid = 100;
constexpr int kFloodDatagrams = 3000;

const std::string kWrongMagic = "dms_msg_sanity_check: receive message with wrong magic number\n";
const std::string kCheckFailed = "dms_receive: msg sanity check fail.\n";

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

size_t count_of(const std::vector<std::string> &lines, const std::string &line)
{
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

TEST(DiagnosticFlood, LinesStayWithinTheBurstAndTheNextWindowCountsWhatWasSuppressed)
{
    dms_handler *h = dms_create_handler(kVictim);
    ASSERT_NE(h, nullptr);

    testkit::StdoutCapture out;
    testkit::ChildProcess flooder = flood(kFloodDatagrams);
    int status = -1;
    serve_until_done(h, flooder, &status);
    std::vector<std::string> lines = bus_lines(out.text());
    ASSERT_EQ(status, 0);

    // Each malformed datagram is reported at two sites, each site at most
    // the burst in the window.
    EXPECT_EQ(count_of(lines, kWrongMagic), corekit::kDiagBurst);
    EXPECT_EQ(count_of(lines, kCheckFailed), corekit::kDiagBurst);
    EXPECT_EQ(lines.size(), 2 * corekit::kDiagBurst) << "other lines were printed";

    // A new window: one more datagram is reported, each site's line led by
    // the number it dropped in the last one.
    usleep(static_cast<useconds_t>(corekit::kDiagIntervalUs + 100000));
    testkit::ChildProcess last = flood(1);
    serve_until_done(h, last, &status);
    ASSERT_EQ(status, 0);
    lines = bus_lines(out.stop());
    const std::string suppressed = std::to_string(kFloodDatagrams - corekit::kDiagBurst) + " lines suppressed\n";
    const std::vector<std::string> window_opened(lines.begin() + 2 * corekit::kDiagBurst, lines.end());
    const std::vector<std::string> expected = {
        "dms_msg_sanity_check: " + suppressed,
        kWrongMagic,
        "dms_receive: " + suppressed,
        kCheckFailed,
    };
    EXPECT_EQ(window_opened, expected);

    dms_destroy_handler(h);
}

} // namespace
