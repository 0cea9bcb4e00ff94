// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Log records a collector cannot take in time: a service pushes records to
// a collector that has stopped reading. What its queue could not hold is
// lost, and the service says so: msg_push_log returns -1 for each, and the
// first record that gets through afterwards is a count of the gap.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "busline/busline.h"
#include "tests/busline/bus_fixture.h"
#include "tests/fixtures/child_process.h"

namespace {

constexpr uint32_t kService = 1500;
constexpr int kRecords = 40; // far more than a host router queue holds

// Exit statuses of the service process.
enum : int { kPushedAll = 0, kNoBox = 1, kNeverSawCollector = 2, kPipe = 3 };

// The service: joins the bus, waits until it knows the collector, pushes
// kRecords records, reports how many msg_push_log called lost, waits for
// the go and pushes one more.
int service_main(testkit::SyncPipe &ready, int report_fd, testkit::SyncPipe &go)
{
    if (msg_box_init(kService) != 0)
        return kNoBox;
    ready.signal();
    const bool knows_collector = bustest::pump_until(
        g_msg_box_handler, [] { return g_msg_box_handler->neighbor_num == 1; }, 5000);
    if (!knows_collector)
        return kNeverSawCollector;
    int refused = 0;
    for (int i = 0; i < kRecords; i++)
        refused += msg_push_log(2, "service_main", 1, "record %d", i) == -1;
    if (write(report_fd, &refused, sizeof refused) != static_cast<ssize_t>(sizeof refused))
        return kPipe;
    if (go.wait(5000) != 'g')
        return kPipe;
    return msg_push_log(2, "service_main", 2, "after the gap") == 0 ? kPushedAll : kPipe;
}

std::vector<std::string> texts_of(const std::vector<bustest::Datagram> &got)
{
    std::vector<std::string> texts;
    for (const bustest::Datagram &d : got) {
        const std::vector<uint8_t> payload = d.payload();
        msg_log_rec rec{};
        if (d.header().mid != MSG_MID_LOG || payload.size() != sizeof rec)
            continue;
        memcpy(&rec, payload.data(), sizeof rec);
        texts.emplace_back(rec.text, strnlen(rec.text, sizeof rec.text));
    }
    return texts;
}

TEST(LogLoss, RecordsTheCollectorCouldNotTakeAreCountedAndTheGapIsMarked)
{
    bustest::RawPort collector(MSG_LOG_ID);
    ASSERT_TRUE(collector.bound());
    testkit::SyncPipe ready;
    testkit::SyncPipe go;
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    testkit::ChildProcess service = testkit::ChildProcess::fork_fn([&] { return service_main(ready, report[1], go); });
    ASSERT_EQ(ready.wait(5000), 'r');
    const uint32_t log_mid = MSG_MID_LOG;
    ASSERT_EQ(collector.send_msg(DMS_MID_ADVERTISE, &log_mid, sizeof log_mid, kService), 0);

    // The collector reads nothing until the service has pushed every record.
    int refused = -1;
    ASSERT_EQ(read(report[0], &refused, sizeof refused), static_cast<ssize_t>(sizeof refused));
    const std::vector<std::string> before = texts_of(collector.receive_all(200));
    go.signal('g');
    const std::vector<std::string> after = texts_of(collector.receive_all(500));
    EXPECT_EQ(service.wait(5000), kPushedAll);
    close(report[0]);
    close(report[1]);

    ASSERT_GT(refused, 0) << "the collector's queue never filled";
    ASSERT_EQ(before.size() + static_cast<size_t>(refused), static_cast<size_t>(kRecords));
    for (size_t i = 0; i < before.size(); i++)
        EXPECT_EQ(before[i], "record " + std::to_string(i));
    const std::vector<std::string> expected = {std::to_string(refused) + " log records lost", "after the gap"};
    EXPECT_EQ(after, expected);
}

} // namespace
