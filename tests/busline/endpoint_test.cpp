// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Endpoint rules: callback table, reserved mids, size limits, receive checks,
// creation and teardown, local and routed delivery.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "busline/busline.h"
#include "tests/busline/bus_fixture.h"
#include "tests/busline/bus_lines.h"
#include "tests/fixtures/capture_stdout.h"
#include "tests/fixtures/error_codes.h"

using testkit::BusCode;

using bustest::bus_lines;
using bustest::Datagram;
using bustest::RawPort;
using testkit::StdoutCapture;

namespace {

// Drives one real endpoint at a time through the public dms_ calls and checks the return codes,
// the exact lines printed and the datagrams that leave. The fixture opens endpoint h, and RawPort
// objects play the other bus members, sending to h and reading what it sends. The tests read h's
// queue by hand, through the pump helpers or dms_receive, so an incoming message has no effect
// until one of these runs. Callbacks take no context pointer and therefore report through globals,
// which are reset before use. The lifecycle tests swap entries of g_network_module to make
// creation fail at a chosen step, and put the saved table back straight after the attempt.
constexpr uint32_t kId = 700;

// One callback run. The tag tells which callback it was, so a test can check the order of calls
// and not just their number.
struct Call {
    char tag;
    uint32_t mid;
    std::string payload;
    uint32_t from;
};
// Shared by all tests of the process, which is why SetUp clears it: calls left by an earlier test
// would satisfy a wait for a given size at once.
std::vector<Call> g_calls;

// Each Tag gives a separate function with its own address, which is what lets one mid carry two
// callbacks while a repeated attach of the same one is refused. The mid is not among the
// arguments, so it is read from the header in recv_buf, which during the call holds the message
// being dispatched. The payload is copied by length and may therefore contain zero bytes.
template <char Tag>
int record_cb(dms_handler *h, void *data, uint32_t len, uint32_t from)
{
    auto *hdr = reinterpret_cast<dms_msg_hdr *>(h->recv_buf);
    g_calls.push_back({Tag, hdr->mid, std::string(static_cast<char *>(data), len), from});
    return 0;
}
constexpr dms_event_cb cb_a = record_cb<'a'>;
constexpr dms_event_cb cb_b = record_cb<'b'>;

// Formats the pointer with %p, so that the expected text has the form the library prints. A 64-bit
// address needs 19 bytes with its 0x and the terminator, and fits.
std::string ptr_text(dms_event_cb cb)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%p", reinterpret_cast<void *>(cb));
    return buf;
}

// Waits for a datagram without taking it. A timeout (0) and a poll error (-1) both give false.
// Tests that call dms_receive once use it first, as that call reports an empty queue as an error
// instead of waiting.
bool readable(int fd, int timeout_ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) == 1;
}

class EndpointTest : public ::testing::Test {
protected:
    // The assertion ends the set-up early when creation fails, and googletest then skips the test
    // body, so tests can use h without checking it.
    void SetUp() override
    {
        g_calls.clear();
        h = dms_create_handler(kId);
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override { dms_destroy_handler(h); }

    // A raw port that has told h it listens for mids.
    void advertise_to_h(RawPort &port, const std::vector<uint32_t> &mids)
    {
        // The payload is the bare list of mids at four bytes each, so {30000, 30001} goes out as 8
        // bytes.
        ASSERT_EQ(port.send_msg(DMS_MID_ADVERTISE, mids.data(), mids.size() * 4, kId), 0);
        // The wait looks for the port's record and not for its mids, so it proves arrival just for
        // a port that h does not know yet. A failed assertion here leaves this helper alone; the
        // calling test goes on.
        ASSERT_TRUE(bustest::pump_until(
            h, [&]() { return bustest::neighbors_of(h).count(port.id()) == 1; }, 2000));
    }

    dms_handler *h = nullptr;
};

TEST_F(EndpointTest, DuplicateAttachIsRefusedAndNamed)
{
    ASSERT_EQ(BusCode{dms_attach_event(h, 100, cb_a)}, 0);
    StdoutCapture out;
    EXPECT_EQ(BusCode{dms_attach_event(h, 100, cb_a)}, DMS_ERR_EXISTS);
    EXPECT_EQ(bus_lines(out.stop()), std::vector<std::string>{"dms_attach_event: callback for mid(100) exists.\n"});
    // Three entries for the reserved mids 1, 2 and 3 plus one for mid 100: the refused attach
    // added nothing.
    EXPECT_EQ(h->hash->count, 4u);
}

TEST_F(EndpointTest, TwoCallbacksOfOneMidBothRunLaterAttachedFirst)
{
    ASSERT_EQ(BusCode{dms_attach_event(h, 100, cb_a)}, 0);
    ASSERT_EQ(BusCode{dms_attach_event(h, 100, cb_b)}, 0);
    // Mid 100 has no neighbor listening here, so both runs come from h's own copy of the message.
    ASSERT_EQ(BusCode{dms_send(h, 100, "hello", 5)}, 0);
    ASSERT_TRUE(bustest::pump_until(
        h, [] { return g_calls.size() == 2; }, 2000));
    // The wait ends as soon as two calls are in. Pumping on until the queue is quiet gives a wrong
    // third call the chance to show up before the count is checked.
    bustest::pump_quiet(h, 30);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].tag, 'b');
    EXPECT_EQ(g_calls[1].tag, 'a');
    EXPECT_EQ(g_calls[0].payload, "hello");
    EXPECT_EQ(g_calls[1].payload, "hello");
}

TEST_F(EndpointTest, ReservedMidsAreFixedOnceOpen)
{
    // Both ends of the refused range and one value inside it. Mid 5 has no callback of its own
    // among the entries 1, 2 and 3, so the refusal depends on the number and not on the mid being
    // in use.
    for (uint32_t mid : {0u, 5u, 32u}) {
        StdoutCapture out;
        EXPECT_EQ(BusCode{dms_attach_event(h, mid, cb_a)}, DMS_ERR_RESERVED) << mid;
        EXPECT_EQ(BusCode{dms_detach_event(h, mid, cb_a)}, DMS_ERR_RESERVED) << mid;
        std::string text = "mid " + std::to_string(mid) + " is reserved.\n";
        EXPECT_EQ(bus_lines(out.stop()),
                  (std::vector<std::string>{"dms_attach_event: " + text, "dms_detach_event: " + text}));
    }
    // Bits 0 to 2 stand for mids 1 to 3; the refused calls neither joined nor left a group.
    EXPECT_EQ(h->groups, 0x7u);
}

TEST_F(EndpointTest, NullArgumentsAreRefused)
{
    StdoutCapture out;
    EXPECT_EQ(BusCode{dms_attach_event(nullptr, 100, cb_a)}, DMS_ERR_PARAM);
    EXPECT_EQ(BusCode{dms_attach_event(h, 100, nullptr)}, DMS_ERR_PARAM);
    EXPECT_EQ(BusCode{dms_detach_event(h, 100, nullptr)}, DMS_ERR_PARAM);
    EXPECT_EQ(BusCode{dms_receive(nullptr)}, DMS_ERR_PARAM);
    EXPECT_EQ(BusCode{dms_get_uid(nullptr)}, DMS_ERR_PARAM);
    EXPECT_EQ(BusCode{dms_get_sockfd(nullptr)}, DMS_ERR_PARAM);
    EXPECT_EQ(BusCode{dms_get_log_sockfd(nullptr)}, DMS_ERR_PARAM);
    std::vector<std::string> lines = bus_lines(out.stop());
    // One line for each of the seven refused calls, so index 6 belongs to the last one.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "dms_attach_event: params sanity check failed.\n");
    EXPECT_EQ(lines[6], "dms_get_log_sockfd: params sanity check failed.\n");
    // The getters return the id or descriptor through the same signed value that carries the error
    // codes, hence the cast of kId.
    EXPECT_EQ(dms_get_uid(h), static_cast<int32_t>(kId));
    EXPECT_EQ(dms_get_sockfd(h), h->fd);
    EXPECT_EQ(dms_get_log_sockfd(h), h->log_fd);
}

TEST_F(EndpointTest, DetachOfUnknownCallbackSaysSoAndStillAdvertises)
{
    // The group of mid m is bit m - 1 of the mask. The listener binds after SetUp has created h,
    // so it missed the creation's own advertisement, and the first datagram it reads comes from
    // the detach.
    RawPort listener(9001, 1u << (DMS_MID_ADVERTISE - 1));
    ASSERT_TRUE(listener.bound());
    StdoutCapture out;
    EXPECT_EQ(BusCode{dms_detach_event(h, 100, cb_a)}, 0);
    EXPECT_EQ(bus_lines(out.stop()), std::vector<std::string>{"dms_detach_event: handler->id[700] msg[100] handler[" +
                                                              ptr_text(cb_a) + "] not found!\n"});
    Datagram ad;
    ASSERT_TRUE(listener.receive(ad, 2000));
    EXPECT_EQ(ad.header().mid, DMS_MID_ADVERTISE);
    // Addressee 0 marks the multicast. An answer to a probe carries the asker's id instead.
    EXPECT_EQ(ad.header().dst_id, 0u);
    EXPECT_EQ(ad.from, kId);
    // The reserved mids are all that is left in the table, and this advertisement lists them too.
    EXPECT_EQ(ad.words(), (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(EndpointTest, DetachNamesTheEntryAndStopsDelivery)
{
    ASSERT_EQ(BusCode{dms_attach_event(h, 100, cb_a)}, 0);
    StdoutCapture out;
    EXPECT_EQ(BusCode{dms_detach_event(h, 100, cb_a)}, 0);
    EXPECT_EQ(bus_lines(out.stop()),
              std::vector<std::string>{"dms_detach_event: detach msg[100] handler[" + ptr_text(cb_a) + "]\n"});
    // With the callback gone and no neighbor listening, sending still counts as success; the
    // message just has no taker.
    EXPECT_EQ(BusCode{dms_send(h, 100, "x", 1)}, 0);
    bustest::pump_quiet(h, 30);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(EndpointTest, AdvertisementListsTheWholeTableAndProbeAnswerOnlyRoutedMids)
{
    RawPort listener(9001, 1u << (DMS_MID_ADVERTISE - 1));
    ASSERT_EQ(BusCode{dms_attach_event(h, 40, cb_a)}, 0);
    ASSERT_EQ(BusCode{dms_attach_event(h, 30000, cb_a)}, 0);
    // Each attach sends its own advertisement, hence two datagrams. Both carry the full table
    // rather than the change, so a listener can replace what it knew.
    std::vector<Datagram> ads = listener.receive_all(100);
    ASSERT_EQ(ads.size(), 2u);
    EXPECT_EQ(ads[0].words(), (std::vector<uint32_t>{1, 2, 3, 40}));
    // The order is that of the hash buckets and not of attaching: 30000 mod 127 is 28, which lies
    // between bucket 3 and bucket 40.
    EXPECT_EQ(ads[1].words(), (std::vector<uint32_t>{1, 2, 3, 30000, 40}));

    ASSERT_EQ(listener.send_msg(DMS_MID_PROBE, nullptr, 0, kId), 0);
    // The probe waits in h's queue until h is pumped, so this has to come before the read of the
    // answer.
    bustest::pump_quiet(h, 30);
    Datagram answer;
    ASSERT_TRUE(listener.receive(answer, 2000));
    EXPECT_EQ(answer.header().mid, DMS_MID_ADVERTISE);
    EXPECT_EQ(answer.header().dst_id, 9001u);
    EXPECT_EQ(answer.from, kId);
    // Mid 30000 is delivered inside the endpoint and 1 to 3 are reserved, so neither kind is of
    // use to a remote sender, and the answer leaves them out.
    EXPECT_EQ(answer.words(), std::vector<uint32_t>{40});
}

TEST_F(EndpointTest, ProbeGetsNoAnswerWithoutRoutedMids)
{
    // The table is not empty, but it holds just a local mid and the reserved ones. The endpoint
    // then stays silent instead of sending an empty list.
    ASSERT_EQ(BusCode{dms_attach_event(h, 30000, cb_a)}, 0);
    RawPort prober(9002);
    ASSERT_EQ(prober.send_msg(DMS_MID_PROBE, nullptr, 0, kId), 0);
    bustest::pump_quiet(h, 30);
    Datagram d;
    EXPECT_FALSE(prober.receive(d, 50));
}

TEST_F(EndpointTest, PayloadLimit)
{
    RawPort neighbor(9003);
    // With a neighbor listening for mid 100, an oversized message that slipped through would be
    // seen below; without one, the silence would prove nothing.
    advertise_to_h(neighbor, {100});
    // One byte over the limit, 8193, and the same buffer serves for the largest allowed payload of
    // 8192.
    std::vector<uint8_t> big(DMS_MSG_MAX_DATA + 1, 0x11);
    StdoutCapture out;
    EXPECT_EQ(BusCode{dms_send(h, 100, big.data(), DMS_MSG_MAX_DATA + 1)}, DMS_ERR_TOO_LONG);
    EXPECT_EQ(BusCode{dms_sendto(h, h->fd, 100, big.data(), DMS_MSG_MAX_DATA + 1, 9003)}, DMS_ERR_TOO_LONG);
    EXPECT_EQ(bus_lines(out.stop()), (std::vector<std::string>{"dms_send: mlen 8193 is longer than 8192",
                                                               "dms_sendto: mlen 8193 is longer than 8192"}));
    Datagram d;
    EXPECT_FALSE(neighbor.receive(d, 30));

    EXPECT_EQ(BusCode{dms_send(h, 100, big.data(), DMS_MSG_MAX_DATA)}, 0);
    ASSERT_TRUE(neighbor.receive(d, 2000));
    // 8192 bytes of payload and 24 of framing make 8216, the largest message there is.
    EXPECT_EQ(d.msg.size(), DMS_MSG_MAX_SIZE);
    EXPECT_EQ(BusCode{dms_msg_sanity_check(reinterpret_cast<dms_msg_hdr *>(d.msg.data()), d.msg.size())}, 0);
}

TEST_F(EndpointTest, EmptyQueueIsSilent)
{
    StdoutCapture out;
    // The call returns at once instead of blocking. It prints nothing because a caller that drains
    // the queue ends on this result each time.
    EXPECT_EQ(BusCode{dms_receive(h)}, DMS_ERR_RECEIVE);
    EXPECT_EQ(out.stop(), "");
}

TEST_F(EndpointTest, BadCrcIsReportedAndRunsNoCallback)
{
    ASSERT_EQ(BusCode{dms_attach_event(h, 100, cb_a)}, 0);
    RawPort sender(9004);
    std::vector<uint8_t> msg = bustest::make_msg(9004, kId, 100, "abc", 3);
    // The last byte belongs to the CRC, which closes the message. Flipping one bit leaves length
    // and header intact, so the CRC check is what must refuse it.
    msg.back() ^= 0x01;
    ASSERT_EQ(sender.send_bytes(msg, kId), 0);
    // Without this wait the receive could find the queue still empty and return DMS_ERR_RECEIVE
    // instead of the CRC error.
    ASSERT_TRUE(readable(h->fd, 2000));
    StdoutCapture out;
    EXPECT_EQ(BusCode{dms_receive(h)}, DMS_ERR_CRC);
    std::vector<std::string> lines = bus_lines(out.stop());
    ASSERT_EQ(lines.size(), 2u);
    // Searched for rather than compared whole, unlike the second line, which has a fixed text.
    EXPECT_NE(lines[0].find("receive message with wrong CRC\n"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "dms_receive: msg sanity check fail.\n");
    EXPECT_TRUE(g_calls.empty());

    // The next datagram is read normally.
    ASSERT_EQ(sender.send_msg(100, "ok", 2, kId), 0);
    ASSERT_TRUE(bustest::pump_until(
        h, [] { return g_calls.size() == 1; }, 2000));
    EXPECT_EQ(g_calls[0].payload, "ok");
    EXPECT_EQ(g_calls[0].from, 9004u);
}

// Dispatch compares the whole mid, not only its bucket (mid mod 127) or its
// low 16 bits.
TEST_F(EndpointTest, DispatchRunsOnlyCallbacksOfTheMessagesMid)
{
    // 100 + 127 is 227, and 227 mod 127 is 100 again, so both mids share a chain.
    ASSERT_EQ(BusCode{dms_attach_event(h, 100 + DMS_HASH_SIZE, cb_a)}, 0);         // same bucket
    // 127 * 65536 + 100 leaves 100 both modulo 127 and in its low 16 bits, so a comparison of
    // bucket or of truncated mid would run cb_a for mid 100.
    ASSERT_EQ(BusCode{dms_attach_event(h, DMS_HASH_SIZE * 65536 + 100, cb_a)}, 0); // same bucket and low 16 bits
    RawPort sender(9009);
    ASSERT_EQ(sender.send_msg(100, "x", 1, kId), 0);
    bustest::pump_quiet(h, 50);
    EXPECT_TRUE(g_calls.empty());

    // Now the chain holds a true match beside the two lookalikes. One call tagged b shows that the
    // walk finds it and passes over the others.
    ASSERT_EQ(BusCode{dms_attach_event(h, 100, cb_b)}, 0);
    ASSERT_EQ(sender.send_msg(100, "y", 1, kId), 0);
    ASSERT_TRUE(bustest::pump_until(
        h, [] { return !g_calls.empty(); }, 2000));
    bustest::pump_quiet(h, 30);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].tag, 'b');
    EXPECT_EQ(g_calls[0].mid, 100u);
}

// A datagram far larger than any bus message, consistent in itself, is
// refused without a byte stored past the receive buffer.
TEST_F(EndpointTest, DatagramLongerThanAnyMessageIsRefused)
{
    ASSERT_EQ(BusCode{dms_attach_event(h, 100, cb_a)}, 0);
    constexpr uint32_t kLen = 65520;
    // The first DMS_NL_HDR_LEN bytes are room for the transport header, which goes in front of the
    // message; msg points behind it.
    std::vector<uint8_t> wire(DMS_NL_HDR_LEN + kLen, 0x6B);
    uint8_t *msg = wire.data() + DMS_NL_HDR_LEN;
    // The header announces 65520 - 24 = 65496 payload bytes, which matches what is sent. Header
    // and datagram thus agree, and only the size limit can refuse it.
    dms_msg_build_header(reinterpret_cast<dms_msg_hdr *>(msg), 9010, kId, 100, kLen - DMS_MSG_LEN(0));
    RawPort sender(9010);
    ASSERT_EQ(g_network_module.send(sender.fd(), msg, kLen, kId, 0, 9010), 0);
    ASSERT_TRUE(readable(h->fd, 2000));
    // The pointer is remembered before the receive, since a write past the buffer would change the
    // field that follows it.
    dms_hash *const hash = h->hash;
    StdoutCapture out;
    EXPECT_EQ(BusCode{dms_receive(h)}, DMS_ERR_TOO_LONG);
    EXPECT_EQ(bus_lines(out.stop()), std::vector<std::string>{"dms_receive: receive message len beyond maxlen.\n"});
    EXPECT_EQ(h->hash, hash) << "the field behind recv_buf was overwritten";
    EXPECT_TRUE(g_calls.empty());

    // The long datagram was taken off the queue as a whole; no remainder of it is read as the next
    // message.
    ASSERT_EQ(sender.send_msg(100, "ok", 2, kId), 0);
    ASSERT_TRUE(bustest::pump_until(
        h, [] { return g_calls.size() == 1; }, 2000));
    EXPECT_EQ(g_calls[0].payload, "ok");
}

// A callback may read the receive buffer behind its message (a payload
// taken as a string, say): it holds zeros there whatever came before, a
// longer message, a refused one or a datagram longer than the buffer.
int g_tail_checks = 0;
// Counts nonzero bytes and not events. It is meaningful only together with g_tail_checks, since it
// also stays 0 when the callback does not run.
size_t g_dirty_tail_bytes = 0;
// Scans from the end of the current message to the end of the largest possible one: for a 2-byte
// payload that is offset 26 to 8215. For a payload of 8192 bytes the range is empty and the check
// counts nothing.
int tail_cb(dms_handler *h, void *, uint32_t len, uint32_t)
{
    g_tail_checks++;
    for (size_t i = DMS_MSG_LEN(len); i < DMS_MSG_MAX_SIZE; i++)
        g_dirty_tail_bytes += h->recv_buf[i] != 0;
    return 0;
}

TEST_F(EndpointTest, MessageIsDispatchedWithZerosBehindItWhateverCameBefore)
{
    ASSERT_EQ(BusCode{dms_attach_event(h, 100, tail_cb)}, 0);
    RawPort sender(9012);
    // A nonzero fill, so that any byte left over from it is counted as dirt.
    const std::vector<uint8_t> fill(DMS_MSG_MAX_DATA, 0xA5);
    // Sends the bytes as they are through the transport, so the datagram's length may differ from
    // what its header says. The vector has room for the transport header in front and four spare
    // zero bytes behind for alignment.
    auto framed = [&](std::vector<uint8_t> msg) {
        std::vector<uint8_t> wire(DMS_NL_HDR_LEN + msg.size() + 4, 0);
        std::copy(msg.begin(), msg.end(), wire.begin() + DMS_NL_HDR_LEN);
        return g_network_module.send(sender.fd(), wire.data() + DMS_NL_HDR_LEN, static_cast<uint32_t>(msg.size()), kId,
                                     0, 9012);
    };
    struct Case {
        const char *before;
        std::function<int()> send;
        int result; // of the receive of what came before
    };
    const Case cases[] = {
        {"the longest message", [&] { return sender.send_msg(100, fill.data(), DMS_MSG_MAX_DATA, kId); }, 0},
        {"a message with a wrong CRC",
         [&] {
             std::vector<uint8_t> msg = bustest::make_msg(9012, kId, 100, fill.data(), 4000);
             msg.back() ^= 0x01;
             return framed(msg);
         },
         DMS_ERR_CRC},
        {"a message longer than its header says",
         [&] {
             std::vector<uint8_t> msg = bustest::make_msg(9012, kId, 100, fill.data(), 4000);
             // 4024 bytes grow to 6024 while the header still says 4000 of payload. This fits the
             // buffer of 8216, so the refusal comes from the mismatch and not from the size.
             msg.resize(msg.size() + 2000, 0xA5);
             return framed(msg);
         },
         DMS_ERR_TOO_LONG},
        {"a datagram longer than the buffer",
         [&] {
             std::vector<uint8_t> msg = bustest::make_msg(9012, kId, 100, fill.data(), DMS_MSG_MAX_DATA);
             // 24648 bytes, three times the buffer, so the fill reaches the buffer's last byte.
             msg.resize(3 * DMS_MSG_MAX_SIZE, 0xA5);
             return framed(msg);
         },
         DMS_ERR_TOO_LONG},
        {"an empty queue", [] { return 0; }, DMS_ERR_RECEIVE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before);
        g_tail_checks = 0;
        g_dirty_tail_bytes = 0;
        ASSERT_EQ(c.send(), 0);
        // The empty-queue case sends nothing, and waiting for a datagram would fail.
        if (c.result != DMS_ERR_RECEIVE) {
            ASSERT_TRUE(readable(h->fd, 2000));
        }
        StdoutCapture out;
        EXPECT_EQ(BusCode{dms_receive(h)}, c.result);
        out.stop();
        // The longest message is valid and has itself run tail_cb once. Counting starts again here
        // so that the checks below concern the short message alone.
        g_tail_checks = 0;
        g_dirty_tail_bytes = 0;
        ASSERT_EQ(sender.send_msg(100, "ok", 2, kId), 0);
        ASSERT_TRUE(readable(h->fd, 2000));
        EXPECT_EQ(BusCode{dms_receive(h)}, 0);
        // Proves that the callback ran, without which the zero count below would be empty.
        EXPECT_EQ(g_tail_checks, 1);
        EXPECT_EQ(g_dirty_tail_bytes, 0u);
    }
}

TEST_F(EndpointTest, SecondEndpointOnABoundIdFailsAtBind)
{
    StdoutCapture out;
    // The id is the bus address, and h holds it already, so creation gets as far as the bind and
    // fails there.
    EXPECT_EQ(dms_create_handler(kId), nullptr);
    std::string text = out.stop();
    EXPECT_NE(text.find("bind: "), std::string::npos) << text;
    // The failed second endpoint must not take the first one out of the registry.
    EXPECT_EQ(dms_find_handler(kId), h);
}

TEST_F(EndpointTest, MidWiderThanTheHeaderNeverReachesItsCallback)
{
    // 65636 does not fit a 16-bit header field and would arrive as 100. Dispatch compares with the
    // full 65636 under which the callback is attached, so the two do not match.
    const uint32_t wide = 65536 + 100;
    ASSERT_EQ(BusCode{dms_attach_event(h, wide, cb_a)}, 0);
    EXPECT_EQ(BusCode{dms_send(h, wide, "x", 1)}, 0);
    bustest::pump_quiet(h, 50);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(EndpointTest, LocalMidsReachOnlyTheOwnCallbacks)
{
    RawPort neighbor(9005);
    // The neighbor claims to listen for both local mids, so its silence at the end shows that such
    // claims are ignored for them.
    advertise_to_h(neighbor, {30000, 30001});
    ASSERT_EQ(BusCode{dms_attach_event(h, 30000, cb_a)}, 0);
    EXPECT_EQ(BusCode{dms_send(h, 30000, "me", 2)}, 0);
    EXPECT_EQ(BusCode{dms_send(h, 30001, "none", 4)}, 0); // no own callback: nothing at all
    ASSERT_TRUE(bustest::pump_until(
        h, [] { return g_calls.size() == 1; }, 2000));
    bustest::pump_quiet(h, 30);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].payload, "me");
    EXPECT_NE(g_calls[0].from, kId); // the copy leaves from the local send socket
    Datagram d;
    EXPECT_FALSE(neighbor.receive(d, 30));
}

TEST_F(EndpointTest, RoutedMidWithoutListenersSendsNothing)
{
    RawPort other(9006);
    // The neighbor is known but listens for 101, next to the mid sent, so being a neighbor is not
    // enough to get a message.
    advertise_to_h(other, {101});
    EXPECT_EQ(BusCode{dms_send(h, 100, "x", 1)}, 0);
    Datagram d;
    EXPECT_FALSE(other.receive(d, 30));
}

TEST_F(EndpointTest, TwoNeighborsGetDatagramsDifferingOnlyInAddresseeAndCrc)
{
    RawPort b(9101), c(9102);
    advertise_to_h(b, {100});
    advertise_to_h(c, {100});
    const char payload[] = "0123456789";
    ASSERT_EQ(BusCode{dms_send(h, 100, payload, 10)}, 0);
    Datagram at_b, at_c;
    ASSERT_TRUE(b.receive(at_b, 2000));
    ASSERT_TRUE(c.receive(at_c, 2000));
    ASSERT_EQ(at_b.msg.size(), DMS_MSG_LEN(10));
    ASSERT_EQ(at_c.msg.size(), DMS_MSG_LEN(10));
    EXPECT_EQ(at_b.header().dst_id, 9101u);
    EXPECT_EQ(at_c.header().dst_id, 9102u);
    EXPECT_EQ(at_b.from, kId);
    EXPECT_EQ(at_c.from, kId);
    for (size_t i = 0; i < at_b.msg.size(); i++) {
        // Bytes 12 to 15 hold dst_id, 9101 or 9102. In this message of 34 bytes the CRC takes
        // bytes 30 to 33.
        const bool addressee = i >= 12 && i < 16;
        const bool crc = i >= at_b.msg.size() - 4;
        if (!addressee && !crc) {
            EXPECT_EQ(at_b.msg[i], at_c.msg[i]) << "byte " << i;
        }
    }
    // The CRC covers the addressee, so it has to be computed anew for each copy; sending both with
    // one CRC would make a receiver refuse its message.
    EXPECT_NE(memcmp(&at_b.msg[at_b.msg.size() - 4], &at_c.msg[at_c.msg.size() - 4], 4), 0);
    Datagram extra;
    EXPECT_FALSE(b.receive(extra, 20));
    EXPECT_FALSE(c.receive(extra, 20));
}

// The buffer is zero-filled before every fan-out: a second message of the
// same mid and length must not go out with the first one's payload.
TEST_F(EndpointTest, ConsecutiveFanOutsCarryTheirOwnPayloads)
{
    RawPort b(9103), c(9104);
    advertise_to_h(b, {100});
    advertise_to_h(c, {100});
    // Both payloads are six bytes long, so stale content would pass all length checks. They are
    // sent back to back before anything is read.
    ASSERT_EQ(BusCode{dms_send(h, 100, "first!", 6)}, 0);
    ASSERT_EQ(BusCode{dms_send(h, 100, "second", 6)}, 0);
    for (RawPort *port : {&b, &c}) {
        Datagram one, two;
        ASSERT_TRUE(port->receive(one, 2000));
        ASSERT_TRUE(port->receive(two, 2000));
        EXPECT_EQ(one.payload(), (std::vector<uint8_t>{'f', 'i', 'r', 's', 't', '!'})) << port->id();
        EXPECT_EQ(two.payload(), (std::vector<uint8_t>{'s', 'e', 'c', 'o', 'n', 'd'})) << port->id();
        // The CRC of the second message must belong to the second payload too, which the
        // comparison of payloads does not show.
        EXPECT_EQ(BusCode{dms_msg_sanity_check(reinterpret_cast<dms_msg_hdr *>(two.msg.data()), two.msg.size())}, 0);
    }
}

// A listener whose port is gone does not cut off the ones behind it: the
// call reports the first failure, and the dead record goes as a deletion
// notice would have taken it. The live ones sit on both sides of it.
TEST_F(EndpointTest, FanOutGoesOnPastAGonePortAndForgetsIt)
{
    RawPort b(9105);
    auto gone = std::make_unique<RawPort>(9106);
    RawPort d(9107);
    // The dead port is advertised between the two live ones, so one of these is tried after it
    // whether the list is walked from its old or its new end.
    advertise_to_h(b, {100});
    advertise_to_h(*gone, {100});
    advertise_to_h(d, {100});
    // Closing the port sends no notice to h, which still has its record when the fan-out starts.
    gone.reset();
    StdoutCapture out;
    EXPECT_EQ(BusCode{dms_send(h, 100, "abc", 3)}, DMS_ERR_FAILED);
    EXPECT_EQ(bus_lines(out.stop()), (std::vector<std::string>{"network_send: sendto error: Connection refused\n",
                                                               "dms_send: msg mid(100) mlen(3) send failed\n"}));
    Datagram got;
    EXPECT_TRUE(b.receive(got, 2000));
    EXPECT_TRUE(d.receive(got, 2000));
    // Each record prints as id and mids; 9106 has left the list, and the counter below has to
    // agree with it.
    EXPECT_EQ(bustest::neighbors_text(bustest::neighbors_of(h)), "9105:100;9107:100");
    EXPECT_EQ(h->neighbor_num, 2u);
    // With the record gone there is nothing left to fail, so the same call now succeeds.
    EXPECT_EQ(BusCode{dms_send(h, 100, "abc", 3)}, 0);
}

// A unicast to a gone port takes its record the same way.
TEST_F(EndpointTest, SendtoAGonePortForgetsIt)
{
    RawPort b(9110);
    auto gone = std::make_unique<RawPort>(9111);
    advertise_to_h(b, {100});
    advertise_to_h(*gone, {100});
    gone.reset();
    StdoutCapture out;
    // The call still reports the failure although it also cleans up. The caller learns that this
    // message was lost.
    EXPECT_EQ(BusCode{dms_sendto(h, h->fd, 100, "x", 1, 9111)}, DMS_ERR_FAILED);
    EXPECT_EQ(bus_lines(out.stop()), (std::vector<std::string>{"network_send: sendto error: Connection refused\n",
                                                               "dms_sendto: msg mid(100) mlen(1) send failed\n"}));
    EXPECT_EQ(bustest::neighbors_text(bustest::neighbors_of(h)), "9110:100");
}

// Any other failure, such as the full queue of a peer that does not read,
// keeps the record: the peer is alive and may catch up.
TEST_F(EndpointTest, FullListenerKeepsItsRecord)
{
    RawPort stuck(9108);
    advertise_to_h(stuck, {100});
    std::vector<uint8_t> big(DMS_MSG_MAX_DATA, 0x33);
    StdoutCapture out;
    int sent = 0;
    // The port is not read, so its queue fills up until a send fails. The cap of 10000 ends the
    // loop should sends go on succeeding.
    while (sent < 10000 && dms_send(h, 100, big.data(), DMS_MSG_MAX_DATA) == 0)
        sent++;
    const std::vector<std::string> lines = bus_lines(out.stop());
    EXPECT_LT(sent, 10000);
    // Exactly one failed send was printed: the loop stops at the first failure, and the successful
    // sends before it are silent.
    EXPECT_EQ(lines, (std::vector<std::string>{"network_send: sendto error: Resource temporarily unavailable\n",
                                               "dms_send: msg mid(100) mlen(8192) send failed\n"}));
    EXPECT_EQ(bustest::neighbors_of(h).count(9108), 1u);
}

TEST_F(EndpointTest, SendtoAddressesOneEndpoint)
{
    RawPort target(9007);
    // No neighbor has advertised mid 200. A direct send goes to the given id without asking the
    // table of listeners.
    ASSERT_EQ(BusCode{dms_sendto(h, h->fd, 200, "to", 2, 9007)}, 0);
    Datagram d;
    ASSERT_TRUE(target.receive(d, 2000));
    EXPECT_EQ(d.header().dst_id, 9007u);
    EXPECT_EQ(d.header().src_id, kId);
    EXPECT_EQ(d.payload(), (std::vector<uint8_t>{'t', 'o'}));
    StdoutCapture out;
    EXPECT_LT(dms_sendto(h, h->fd, 200, "to", 2, 9999), 0); // nobody there
    std::vector<std::string> lines = bus_lines(out.stop());
    ASSERT_FALSE(lines.empty());
    // Just the last line is compared, the one from dms_sendto; the transport's own report comes
    // before it.
    EXPECT_EQ(lines.back(), "dms_sendto: msg mid(200) mlen(2) send failed\n");
}

// A null payload packs as an empty message; what goes out must be that
// message, not mlen + 24 bytes that every receiver would refuse as "wrong
// length" while the sender was told all went well.
TEST_F(EndpointTest, NullPayloadGoesOutAsTheEmptyMessageItWasPackedAs)
{
    RawPort target(9008);
    // The length of 10 contradicts the null payload. The pointer wins, and the message goes out
    // with msg_len 0 and 24 bytes in all.
    ASSERT_EQ(BusCode{dms_sendto(h, h->fd, 200, nullptr, 10, 9008)}, 0);
    Datagram d;
    ASSERT_TRUE(target.receive(d, 2000));
    ASSERT_EQ(d.msg.size(), DMS_MSG_LEN(0));
    EXPECT_EQ(d.header().msg_len, 0u);
    EXPECT_EQ(BusCode{dms_msg_sanity_check(reinterpret_cast<dms_msg_hdr *>(d.msg.data()), d.msg.size())}, 0);

    // The fan-out path needs a listener before it sends anything, unlike the direct send above.
    // Both paths have to take the size from the packed message.
    advertise_to_h(target, {300});
    ASSERT_EQ(BusCode{dms_send(h, 300, nullptr, 10)}, 0);
    ASSERT_TRUE(target.receive(d, 2000));
    EXPECT_EQ(d.msg.size(), DMS_MSG_LEN(0));
    EXPECT_EQ(BusCode{dms_msg_sanity_check(reinterpret_cast<dms_msg_hdr *>(d.msg.data()), d.msg.size())}, 0);
}

// ---- creation and teardown -------------------------------------------------

int g_inits = 0;
int g_releases = 0;
// The real table. It has to be copied before any entry is replaced, since the counting and failing
// wrappers forward to it; saved later, they would call themselves.
network_module g_saved;

int failing_mutex_init(pthread_mutex_t **)
{
    return -1;
}

// Creates an endpoint with g_network_module as the caller has set it, then
// puts back g_saved; returns what the creation printed.
std::string create_through_table(uint32_t id, dms_handler **h)
{
    // The table is put back before the caller checks anything, so a failed assertion cannot leave
    // the wrappers in place for later tests.
    StdoutCapture out;
    *h = dms_create_handler(id);
    std::string text = out.stop();
    g_network_module = g_saved;
    return text;
}
// Forwards to the real function, so that a creation that wrongly got this far would carry on and
// be noticed by the count.
int counting_init()
{
    g_inits++;
    return g_saved.init();
}
int counting_release(int fd)
{
    g_releases++;
    return g_saved.release(fd);
}

TEST(EndpointLifecycle, DestroyOfACreationThatFailedEarlySendsAndClosesNothing)
{
    // Member of all three groups and bound beforehand, so it would hear an advertisement, a probe
    // or a goodbye.
    RawPort listener(9010, 0x7);
    g_saved = g_network_module;
    g_network_module.mutex_init = failing_mutex_init;
    g_network_module.init = counting_init;
    g_network_module.release = counting_release;
    dms_handler *h = nullptr;
    const std::string text = create_through_table(710, &h);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(bus_lines(text), std::vector<std::string>{"dms_create_handler: dms init mutex fail.\n"}) << text;
    // The mutex comes before the sockets, so no socket was opened, and the clean-up must not
    // release descriptors that were never set.
    EXPECT_EQ(g_inits, 0);
    EXPECT_EQ(g_releases, 0);
    Datagram d;
    EXPECT_FALSE(listener.receive(d, 30));
}

// Each set-up step of the three sockets (main, copies to itself, log), failed
// in turn: creation fails with that step's own line and closes every socket
// it had opened.
enum class SetupOp { Init, Rcvbuf, Nonblocking, Sndtimeo };
SetupOp g_failing_op;
int g_failing_call = 0; // 1-based call of g_failing_op that fails
int g_op_calls = 0;
int g_open_sockets = 0;

// Calls of other operations are not counted, thanks to the short circuit. With Sndtimeo and 3, the
// first two timeouts are set for real and the third fails, however many init or nonblocking calls
// lie between.
bool fails_now(SetupOp op)
{
    return op == g_failing_op && ++g_op_calls == g_failing_call;
}
// Counts just sockets that were really opened. With setup_release counting down, 0 at the end
// means a balance: a leak leaves it positive, a double release makes it negative.
int setup_init()
{
    if (fails_now(SetupOp::Init))
        return -1;
    const int fd = g_saved.init();
    if (fd >= 0)
        g_open_sockets++;
    return fd;
}
int setup_release(int fd)
{
    g_open_sockets--;
    return g_saved.release(fd);
}
int setup_rcvbuf(int fd, int bytes)
{
    return fails_now(SetupOp::Rcvbuf) ? -1 : g_saved.set_rcvbuf(fd, bytes);
}
int setup_nonblocking(int fd)
{
    return fails_now(SetupOp::Nonblocking) ? -1 : g_saved.set_nonblocking(fd);
}
int setup_sndtimeo(int fd, uint32_t ms)
{
    return fails_now(SetupOp::Sndtimeo) ? -1 : g_saved.set_sndtimeo(fd, ms);
}

TEST(EndpointLifecycle, EachSocketSetupFailureNamesItsStepAndClosesWhatWasOpened)
{
    struct Case {
        SetupOp op;
        int call;
        const char *line;
    };
    // The call number selects the socket: 1 is the main one, 2 the one for copies to itself, 3 the
    // one for the log. The receive buffer has a single case, with the main socket's message.
    const Case cases[] = {
        {SetupOp::Init, 1, "dms_create_handler: sock_create_netlink fail.\n"},
        {SetupOp::Init, 2, "dms_create_handler: create local send sock fail.\n"},
        {SetupOp::Init, 3, "dms_create_handler: create log send sock fail.\n"},
        {SetupOp::Rcvbuf, 1, "dms_create_handler: fd sock_set_rcvbuf fail.\n"},
        {SetupOp::Nonblocking, 1, "dms_create_handler: fd sock set_non_blocking fail.\n"},
        {SetupOp::Sndtimeo, 1, "dms_create_handler: fd sock_set_sndtimeo fail.\n"},
        {SetupOp::Nonblocking, 2, "dms_create_handler: ls_fd sock set_non_blocking fail.\n"},
        {SetupOp::Sndtimeo, 2, "dms_create_handler: ls_fd sock_set_sndtimeo fail.\n"},
        {SetupOp::Nonblocking, 3, "dms_create_handler: log_fd sock set_non_blocking fail.\n"},
        {SetupOp::Sndtimeo, 3, "dms_create_handler: log_fd sock_set_sndtimeo fail.\n"},
    };
    g_saved = g_network_module;
    for (const Case &c : cases) {
        g_failing_op = c.op;
        g_failing_call = c.call;
        g_op_calls = 0;
        g_open_sockets = 0;
        // Installed again on each pass, because create_through_table restores the real table after
        // each creation.
        g_network_module.init = setup_init;
        g_network_module.release = setup_release;
        g_network_module.set_rcvbuf = setup_rcvbuf;
        g_network_module.set_nonblocking = setup_nonblocking;
        g_network_module.set_sndtimeo = setup_sndtimeo;
        dms_handler *h = nullptr;
        const std::string text = create_through_table(713, &h);
        EXPECT_EQ(h, nullptr) << c.line;
        EXPECT_EQ(bus_lines(text), std::vector<std::string>{c.line}) << text;
        EXPECT_EQ(g_open_sockets, 0) << c.line;
    }
}

TEST(EndpointLifecycle, CreationAnnouncesAndTeardownSaysGoodbye)
{
    // Has to be bound before the endpoint is created, since multicasts reach just the ports that
    // exist when they are sent.
    RawPort listener(9011, 0x7);
    dms_handler *h = dms_create_handler(711);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->groups, 0x7u);
    EXPECT_EQ(dms_find_handler(711), h);
    std::vector<Datagram> hello = listener.receive_all(50);
    // First the advertisement, then the probe, which asks the others for theirs and has no
    // payload.
    ASSERT_EQ(hello.size(), 2u);
    EXPECT_EQ(hello[0].header().mid, DMS_MID_ADVERTISE);
    EXPECT_EQ(hello[0].words(), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(hello[1].header().mid, DMS_MID_PROBE);
    EXPECT_EQ(hello[1].msg.size(), DMS_MSG_LEN(0));

    dms_destroy_handler(h);
    EXPECT_EQ(dms_find_handler(711), nullptr);
    Datagram bye;
    ASSERT_TRUE(listener.receive(bye, 2000));
    EXPECT_EQ(bye.header().mid, DMS_MID_DELETE);
    // The goodbye still carries the endpoint's own id as source, so it has to be sent before the
    // main socket is closed.
    EXPECT_EQ(bye.from, 711u);
    EXPECT_EQ(bye.msg.size(), DMS_MSG_LEN(0));
}

} // namespace

namespace {

// A daemon that closed its standard input gets descriptor 0 for its main
// socket; the endpoint is open all the same and keeps its reserved mids.
TEST(EndpointLifecycle, MainSocketOnDescriptorZeroCountsAsOpen)
{
    testkit::ChildProcess child = testkit::ChildProcess::fork_fn([] {
        // A new descriptor gets the lowest free number, so the next socket opened becomes 0. This
        // happens in a child process to leave the test runner's own input alone.
        close(STDIN_FILENO);
        dms_handler *h = dms_create_handler(712);
        // Exit code 2 means that the situation was not reached, for instance because the socket
        // got another number; 1 means that the endpoint behaved wrongly.
        if (!h || h->fd != 0)
            return 2;
        int rc = dms_attach_event(h, 5, cb_a) == DMS_ERR_RESERVED && h->groups == 0x7u ? 0 : 1;
        dms_destroy_handler(h);
        return rc;
    });
    EXPECT_EQ(child.wait(5000), 0);
}

} // namespace
