// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Log records a collector cannot take in time: a service pushes records to
// a collector that has stopped reading. What its queue could not hold is
// lost, and the service says so: msg_push_log returns -1 for each, and the
// first record that gets through afterwards is a count of the gap.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "busline/busline.h"
#include "busline/endpoint/endpoint_internal.h"
#include "tests/busline/bus_fixture.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/error_codes.h"

using testkit::BusCode;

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

// ---- a collector busy when the service starts -------------------------------

int g_collected = 0;
int count_record(dms_handler *, void *, uint32_t len, uint32_t)
{
    g_collected += len == sizeof(msg_log_rec);
    return 0;
}

// Fills the queue of port `to` with junk until the router refuses more.
void fill_queue_of(uint32_t to)
{
    bustest::RawPort junk(0);
    const char byte = 0;
    for (int i = 0; i < 64; i++)
        (void)junk.send_msg(30001, &byte, 1, to);
}

// The service joins while the collector's queue is full, so its announcement
// and probe never reach the collector. It pushes records while serving its
// socket, as a service does, and reports how many msg_push_log said it sent.
int late_learner_main(testkit::SyncPipe &ready, int report_fd)
{
    if (msg_box_init(kService) != 0)
        return kNoBox;
    ready.signal();
    int sent = 0;
    for (int i = 0; i < 300; i++) {
        sent += msg_push_log(2, "late_learner_main", 1, "record %d", i) == 0;
        bustest::pump_once(g_msg_box_handler, 5);
    }
    return write(report_fd, &sent, sizeof sent) == static_cast<ssize_t>(sizeof sent) ? kPushedAll : kPipe;
}

TEST(LogLoss, ServiceThatJoinedWhileTheCollectorWasBusyLearnsOfItAndEveryRecordSentArrives)
{
    dms_handler *collector = dms_create_handler(MSG_LOG_ID);
    ASSERT_NE(collector, nullptr);
    ASSERT_EQ(BusCode{dms_attach_event(collector, MSG_MID_LOG, count_record)}, 0);
    fill_queue_of(MSG_LOG_ID);

    testkit::SyncPipe ready;
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    testkit::ChildProcess service = testkit::ChildProcess::fork_fn([&] { return late_learner_main(ready, report[1]); });
    ASSERT_EQ(ready.wait(5000), 'r');
    // The service's announcement met a full queue; what is in it now is junk.
    bustest::pump_quiet(collector, 20);
    EXPECT_EQ(bustest::neighbors_of(collector).count(kService), 0u) << "the announcement got through after all";

    int sent = -1;
    pollfd p = {report[0], POLLIN, 0};
    const long long deadline = bustest::monotonic_ms() + 10000;
    while (bustest::monotonic_ms() < deadline && poll(&p, 1, 0) == 0)
        bustest::pump_once(collector, 5);
    ASSERT_EQ(read(report[0], &sent, sizeof sent), static_cast<ssize_t>(sizeof sent));
    bustest::pump_quiet(collector, 200);
    EXPECT_EQ(service.wait(5000), kPushedAll);
    close(report[0]);
    close(report[1]);
    dms_destroy_handler(collector);

    EXPECT_GT(sent, 250) << "the service never learned of the collector";
    EXPECT_EQ(g_collected, sent);
}

// ---- a stalled collector costs the service nothing ---------------------------

TEST(LogLoss, PushingToAStalledCollectorNeverWaits)
{
    bustest::RawPort collector(MSG_LOG_ID);
    ASSERT_TRUE(collector.bound());
    testkit::ChildProcess service = testkit::ChildProcess::fork_fn([] {
        if (msg_box_init(kService) != 0)
            return kNoBox;
        const uint32_t log_mid = MSG_MID_LOG;
        if (dms_advertise_cb(g_msg_box_handler, const_cast<uint32_t *>(&log_mid), sizeof log_mid, MSG_LOG_ID) != 0)
            return kNeverSawCollector;
        // However long the socket's own send timeout, a record that cannot be
        // queued at once is dropped.
        if (network_set_sndtimeo(dms_get_log_sockfd(g_msg_box_handler), 3000) != 0)
            return kPipe;
        fill_queue_of(MSG_LOG_ID);
        const long long start = bustest::monotonic_ms();
        int lost = 0;
        for (int i = 0; i < 5; i++)
            lost += msg_push_log(2, "stalled", 1, "record %d", i) == -1;
        const long long took = bustest::monotonic_ms() - start;
        return lost == 5 && took < 1500 ? kPushedAll : kPipe;
    });
    EXPECT_EQ(service.wait(30000), kPushedAll);
}

} // namespace
