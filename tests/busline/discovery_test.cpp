// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Neighbor discovery between processes, delivery to exactly the listeners,
// malformed discovery messages and the log routing gate.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "busline/busline.h"
#include "busline/endpoint/endpoint_internal.h"
#include "tests/busline/bus_fixture.h"
#include "tests/busline/bus_lines.h"
#include "tests/fixtures/capture_stdout.h"
#include "tests/fixtures/error_codes.h"

using testkit::BusCode;

using bustest::Agent;
using bustest::bus_lines;
using bustest::Datagram;
using bustest::RawPort;
using testkit::StdoutCapture;

namespace {

// Who starts first decides what each side sees. An endpoint already running gets the newcomer's
// advertisement with the reserved mids 1, 2 and 3 in front, while the newcomer gets probe answers
// without them. The expected strings therefore differ by direction, and starting the agents in
// another order would change them.
TEST(Discovery, ThreeProcessesLearnAndForgetEachOther)
{
    Agent a(1, {40});
    Agent b(2, {41});
    // A learned B from B's advertisements; B learned A from A's probe answer,
    // which lists only routed mids.
    EXPECT_TRUE(a.wait_neighbors("2:1,2,3,41"));
    EXPECT_TRUE(b.wait_neighbors("1:40"));

    // C comes last, so it knows A and B from their probe answers alone, while both of them show C
    // with its reserved mids.
    Agent c(3, {42});
    EXPECT_TRUE(c.wait_neighbors("1:40;2:41")) << c.ask("neighbors");
    EXPECT_TRUE(a.wait_neighbors("2:1,2,3,41;3:1,2,3,42")) << a.ask("neighbors");
    EXPECT_TRUE(b.wait_neighbors("1:40;3:1,2,3,42")) << b.ask("neighbors");

    // Every attach and detach replaces C's list everywhere.
    EXPECT_EQ(c.ask_int("attach 43"), 0);
    EXPECT_TRUE(a.wait_neighbors("2:1,2,3,41;3:1,2,3,42,43")) << a.ask("neighbors");
    EXPECT_TRUE(b.wait_neighbors("1:40;3:1,2,3,42,43")) << b.ask("neighbors");
    EXPECT_EQ(c.ask_int("detach 42"), 0);
    EXPECT_TRUE(a.wait_neighbors("2:1,2,3,41;3:1,2,3,43")) << a.ask("neighbors");
    EXPECT_TRUE(b.wait_neighbors("1:40;3:1,2,3,43")) << b.ask("neighbors");

    // Quitting destroys the endpoint inside the child, and both remaining lists must then lose the
    // entry for 3 while keeping their other neighbor.
    c.quit();
    EXPECT_TRUE(a.wait_neighbors("2:1,2,3,41")) << a.ask("neighbors");
    EXPECT_TRUE(b.wait_neighbors("1:40")) << b.ask("neighbors");
}

TEST(Delivery, ExactlyOnceToEveryListenerAndNobodyElse)
{
    Agent a(11, {});
    Agent b(12, {100});
    Agent c(13, {100});
    Agent d(14, {101});
    // A raw port has no endpoint behind it, so it enters A's list through the hand-made
    // advertisement below. That payload holds just 101, which is why A shows "15:101" with no
    // reserved mids.
    RawPort bystander(15);
    const uint32_t mids[] = {101};
    ASSERT_EQ(bystander.send_msg(DMS_MID_ADVERTISE, mids, sizeof mids, 11), 0);
    // The send below goes to the listeners A knows of, so all four entries must be in place first;
    // a listener learned later would miss the message.
    ASSERT_TRUE(a.wait_neighbors("12:1,2,3,100;13:1,2,3,100;14:1,2,3,101;15:101")) << a.ask("neighbors");

    EXPECT_EQ(a.ask_int("send 100 16"), 0);
    EXPECT_TRUE(testkit::wait_until([&] { return b.ask_int("count 100") == 1; }, 2000));
    EXPECT_TRUE(testkit::wait_until([&] { return c.ask_int("count 100") == 1; }, 2000));
    // The waits above end as soon as a count reaches 1. The pause gives a duplicate time to
    // arrive, so that the second reading can show it as 2.
    usleep(50 * 1000);
    EXPECT_EQ(b.ask_int("count 100"), 1);
    EXPECT_EQ(c.ask_int("count 100"), 1);
    EXPECT_EQ(d.ask_int("count 101"), 0);
    Datagram stray;
    // The bystander advertised 101, so a datagram here would mean that mid 100 went to a neighbor
    // that does not list it.
    EXPECT_FALSE(bystander.receive(stray, 20));
}

// ---- discovery callbacks on hand-made input --------------------------------

class DiscoveryInput : public ::testing::Test {
protected:
    // Calls the advertisement callback directly, with no message on the bus: the payload is two
    // 32-bit mids and the last argument plays the sender's port. Each test thus starts with
    // exactly one neighbor, 801, listing 100 and 200.
    void SetUp() override
    {
        h = dms_create_handler(800);
        ASSERT_NE(h, nullptr);
        const uint32_t mids[] = {100, 200};
        ASSERT_EQ(BusCode{dms_advertise_cb(h, const_cast<uint32_t *>(mids), sizeof mids, 801)}, 0);
    }
    void TearDown() override { dms_destroy_handler(h); }
    dms_handler *h = nullptr;
};

TEST_F(DiscoveryInput, MalformedAdvertisementsLeaveTheListUntouched)
{
    const std::string before = bustest::neighbors_text(bustest::neighbors_of(h));
    ASSERT_EQ(before, "801:100,200");

    uint8_t three[3] = {1, 0, 0};
    StdoutCapture out;
    EXPECT_EQ(BusCode{dms_advertise_cb(h, three, 3, 801)}, DMS_ERR_PARAM);
    EXPECT_EQ(BusCode{dms_advertise_cb(h, nullptr, 8, 801)}, DMS_ERR_PARAM);
    // One zero among valid mids rejects the whole list. It is tried from the known sender 801,
    // whose old list must survive, and from the unknown 802, which must not gain an entry.
    const uint32_t with_zero[] = {100, 0, 300};
    EXPECT_EQ(BusCode{dms_advertise_cb(h, const_cast<uint32_t *>(with_zero), sizeof with_zero, 801)}, DMS_ERR_FORMAT);
    EXPECT_EQ(BusCode{dms_advertise_cb(h, const_cast<uint32_t *>(with_zero), sizeof with_zero, 802)}, DMS_ERR_FORMAT);
    // The first two texts end without a newline. bus_lines splits at the function prefix, so they
    // still come out as separate messages.
    EXPECT_EQ(bus_lines(out.stop()), (std::vector<std::string>{
                                         "dms_advertise_cb: params sanity check failed.",
                                         "dms_advertise_cb: params sanity check failed.",
                                         "dms_advertise_cb: dms_advertise_cb():Add neighbor failed, invalid format.\n",
                                         "dms_advertise_cb: dms_advertise_cb():Add neighbor failed, invalid format.\n",
                                     }));
    EXPECT_EQ(bustest::neighbors_text(bustest::neighbors_of(h)), before);
    EXPECT_EQ(h->neighbor_num, 1u);
}

TEST_F(DiscoveryInput, AdvertisementCountsWholeWordsAndReplacesTheList)
{
    // Ten bytes hold two whole words, 10 / 4 = 2, and the two 0xff bytes left over are ignored.
    // The new list replaces 100 and 200 instead of being merged with them.
    uint8_t ten[10];
    const uint32_t mids[] = {300, 400};
    memcpy(ten, mids, 8);
    ten[8] = 0xff;
    ten[9] = 0xff;
    EXPECT_EQ(BusCode{dms_advertise_cb(h, ten, 10, 801)}, 0);
    EXPECT_EQ(bustest::neighbors_text(bustest::neighbors_of(h)), "801:300,400");
    EXPECT_EQ(h->neighbor_num, 1u);

    // Unaligned payloads are read correctly.
    uint8_t shifted[9] = {0};
    memcpy(shifted + 1, mids, 8);
    EXPECT_EQ(BusCode{dms_advertise_cb(h, shifted + 1, 8, 802)}, 0);
    EXPECT_EQ(bustest::neighbors_text(bustest::neighbors_of(h)), "801:300,400;802:300,400");
    EXPECT_EQ(h->neighbor_num, 2u);
}

TEST_F(DiscoveryInput, NeighborListStopsAtItsLimit)
{
    const uint32_t mids[] = {100};
    // The loop ends on the endpoint's own count, so each new id has to add one entry. With a limit
    // of 4, for example, 801 holds one place, ids 2000 to 2002 fill the rest, and last is 2000 + 4
    // - 2 = 2002.
    for (uint32_t from = 2000; h->neighbor_num < DMS_NEIGHBOR_MAX; from++)
        ASSERT_EQ(BusCode{dms_advertise_cb(h, const_cast<uint32_t *>(mids), sizeof mids, from)}, 0);
    const uint32_t last = 2000 + DMS_NEIGHBOR_MAX - 2; // 801 took one place

    StdoutCapture out;
    EXPECT_EQ(BusCode{dms_advertise_cb(h, const_cast<uint32_t *>(mids), sizeof mids, 9000)}, DMS_ERR_NO_MEMORY);
    EXPECT_EQ(bus_lines(out.stop()),
              std::vector<std::string>{
                  "dms_advertise_cb: dms_advertise_cb():Add neighbor failed, neighbor list is full.\n"});
    EXPECT_EQ(h->neighbor_num, DMS_NEIGHBOR_MAX);
    // A refused newcomer must leave no partial entry behind, so the lookup is checked as well as
    // the count.
    EXPECT_EQ(busline::neighbor_find_by_id(h, 9000), nullptr);

    // Known neighbors still update their lists, and a freed place is taken.
    const uint32_t changed[] = {300, 301};
    EXPECT_EQ(BusCode{dms_advertise_cb(h, const_cast<uint32_t *>(changed), sizeof changed, last)}, 0);
    EXPECT_EQ(bustest::neighbors_of(h)[last], (std::vector<uint32_t>{300, 301}));
    // Deleting one neighbor frees a single place, which the previously refused 9000 then takes,
    // bringing the count back to the limit.
    EXPECT_EQ(BusCode{dms_delete_neighbor(h, nullptr, 0, last)}, 0);
    EXPECT_EQ(BusCode{dms_advertise_cb(h, const_cast<uint32_t *>(mids), sizeof mids, 9000)}, 0);
    EXPECT_EQ(h->neighbor_num, DMS_NEIGHBOR_MAX);
}

TEST_F(DiscoveryInput, DeletionNotices)
{
    // The notice carries no payload; the sender's id alone selects the entry. An unknown id is
    // reported as a failure and leaves the count as it was.
    EXPECT_EQ(BusCode{dms_delete_neighbor(h, nullptr, 0, 999)}, DMS_ERR_FAILED);
    EXPECT_EQ(h->neighbor_num, 1u);
    EXPECT_EQ(BusCode{dms_delete_neighbor(h, nullptr, 0, 801)}, 0);
    EXPECT_EQ(h->neighbor_num, 0u);
    EXPECT_TRUE(bustest::neighbors_of(h).empty());
    StdoutCapture out;
    EXPECT_EQ(BusCode{dms_delete_neighbor(nullptr, nullptr, 0, 801)}, DMS_ERR_PARAM);
    EXPECT_EQ(bus_lines(out.stop()), std::vector<std::string>{"dms_delete_neighbor: params sanity check failed\n"});
}

TEST_F(DiscoveryInput, DeletionNoticeOverTheBusDropsTheSender)
{
    // Bound to 801 so that the notice arrives from the id the fixture has already listed.
    RawPort peer(801);
    ASSERT_EQ(peer.send_msg(DMS_MID_DELETE, nullptr, 0, 800), 0);
    EXPECT_TRUE(bustest::pump_until(
        h, [&] { return h->neighbor_num == 0; }, 2000));
}

TEST_F(DiscoveryInput, ReservedSendRefusesOrdinaryMids)
{
    StdoutCapture out;
    EXPECT_EQ(BusCode{dms_send_reserved(h, 40, nullptr, 0)}, DMS_ERR_PARAM);
    EXPECT_EQ(bus_lines(out.stop()),
              std::vector<std::string>{"dms_send_reserved: can't use reserved interface to send unicast mid[40].\n"});
}

TEST_F(DiscoveryInput, FindMid)
{
    dms_neighbor *n = busline::neighbor_find_by_id(h, 801);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(dms_neighbor_find_mid(n, 200), 1);
    EXPECT_EQ(dms_neighbor_find_mid(n, 300), 0);
    StdoutCapture out;
    // Mid 0 gives the same result as a mid that is not listed; just the printed line tells the two
    // apart.
    EXPECT_EQ(dms_neighbor_find_mid(n, 0), 0);
    EXPECT_EQ(bus_lines(out.stop()),
              std::vector<std::string>{"dms_neighbor_find_mid: dms_neighbor_find_mid: params sanity check failed\n"});
}

TEST_F(DiscoveryInput, AdvertisementTooLargeForOneMessageIsNotSent)
{
    static int (*const cb)(dms_handler *, void *, uint32_t, uint32_t) = [](dms_handler *, void *, uint32_t, uint32_t) {
        return 0;
    };
    // Group bits count from mid 1, hence the shift by the mid minus one. Joining this group lets
    // the port see the endpoint's advertisements.
    RawPort listener(803, 1u << (DMS_MID_ADVERTISE - 1));
    // 2045 + 3 reserved = 2048 entries still fit.
    for (uint32_t mid = 33; mid < 33 + 2045; mid++)
        ASSERT_EQ(BusCode{dms_attach_event(h, mid, cb)}, 0);
    // Drains advertisements left from the attaches above, so that anything received at the end
    // must come from the last attach.
    listener.receive_all(30);
    StdoutCapture out;
    // The attach itself succeeds although its advertisement cannot go out: 2049 mids of 4 bytes
    // make 8196, over the 8192 that one message can carry. Neighbors are then not told of mid
    // 5000.
    EXPECT_EQ(BusCode{dms_attach_event(h, 5000, cb)}, 0);
    std::vector<std::string> lines = bus_lines(out.stop());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("params sanity check failed\n"), std::string::npos);
    EXPECT_EQ(lines[1], "dms_send_reserved: msg mid(1) mlen(8196) send failed\n");
    Datagram d;
    EXPECT_FALSE(listener.receive(d, 30));
}

// ---- log routing gate ------------------------------------------------------

TEST_F(DiscoveryInput, LogRecordsPassOnlyWhenSomeNeighborListens)
{
    RawPort collector(5000);
    const char rec[] = "log";
    // The result is 0 although nothing is delivered, since 801 lists just 100 and 200. A caller
    // cannot tell from the return value that the record was dropped.
    EXPECT_EQ(BusCode{dms_log_sendto(h, h->log_fd, MSG_MID_LOG, rec, 3, 5000)}, 0);
    Datagram d;
    EXPECT_FALSE(collector.receive(d, 30));

    // Any listener opens the gate, the record still goes to the addressee.
    const uint32_t mids[] = {MSG_MID_LOG};
    // The listener is 801 while the record is addressed to 5000: the gate asks whether some
    // neighbor wants the mid, not whether the addressee does.
    ASSERT_EQ(BusCode{dms_advertise_cb(h, const_cast<uint32_t *>(mids), sizeof mids, 801)}, 0);
    EXPECT_EQ(BusCode{dms_log_sendto(h, h->log_fd, MSG_MID_LOG, rec, 3, 5000)}, 0);
    ASSERT_TRUE(collector.receive(d, 2000));
    EXPECT_EQ(d.header().mid, MSG_MID_LOG);
    EXPECT_EQ(d.header().dst_id, 5000u);
    EXPECT_NE(d.from, 800u); // from the log send socket

    // Local mids skip the gate.
    EXPECT_EQ(BusCode{dms_log_sendto(h, h->log_fd, 30000, rec, 3, 5000)}, 0);
    ASSERT_TRUE(collector.receive(d, 2000));
    EXPECT_EQ(d.header().mid, 30000u);

    StdoutCapture out;
    EXPECT_EQ(BusCode{dms_log_sendto(nullptr, 0, MSG_MID_LOG, rec, 3, 5000)}, DMS_ERR_PARAM);
    // The length is one byte over the limit while rec is far shorter, so the call has to refuse it
    // before reading the data.
    EXPECT_EQ(BusCode{dms_log_sendto(h, h->log_fd, 30000, rec, 8193, 5000)}, DMS_ERR_TOO_LONG);
    // A single line is expected from two failing calls, because the one with a null handler
    // returns its error without printing.
    EXPECT_EQ(bus_lines(out.stop()), std::vector<std::string>{"dms_log_sendto: mlen 8193 is longer than 8192"});
}

} // namespace
