// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// What goes on the wire and what is read back: question encoding, the query
// packet and its ID sequence, and the answer-section parsers.
#include "corekit/dns/dns_internal.h"
#include "tests/corekit/dns_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace dnstest;
using Bytes = std::vector<uint8_t>;

// A UDP socket bound to 127.0.0.1:53 that receives what the functions send.
class QuerySink {
public:
    // The query functions take an address but no port, so the sink has to own port 53, which
    // normally needs root or the capability to bind low ports. A failed bind is only recorded, and
    // the test body runs on.
    QuerySink()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(53);
        addr.sin_addr.s_addr = loopback(1);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        // Two seconds of receive timeout turn a packet that never arrives into an empty result
        // from next() instead of a test that hangs.
        timeval wait = {2, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~QuerySink() { close(fd_); }

    // Returns one datagram per call, in order of arrival. A timeout or error gives an empty
    // vector, which id_of() maps to 0xFFFF and the size assertions reject.
    Bytes next()
    {
        uint8_t buffer[2048];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        return n < 0 ? Bytes{} : Bytes(buffer, buffer + n);
    }

private:
    int fd_ = -1;
};

int udp_socket()
{
    return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

// The ID is the first two bytes, high byte first, so 0x00 0x03 reads as 3. 0xFFFF stands for a
// packet too short to hold one; it lies outside the range 0 to 59999 that the tests expect, so a
// lost packet cannot pass as a match.
uint16_t id_of(const Bytes &packet)
{
    return packet.size() < 2 ? 0xFFFF : static_cast<uint16_t>(packet[0] << 8 | packet[1]);
}

// Every packet of the process advances one ID sequence, and the cases run
// in any order: the process's first two packets go out before any case.
uint16_t g_first_ids[2] = {0xFFFF, 0xFFFF};

class FirstPackets : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (sent_)
            return; // --gtest_repeat sets up again
        sent_ = true;
        QuerySink sink;
        const int fd = udp_socket();
        for (uint16_t &id : g_first_ids) {
            ASSERT_EQ(send_dns_query_packet("first.test", loopback(1), fd), 0);
            id = id_of(sink.next());
        }
        close(fd);
    }

private:
    bool sent_ = false;
};
const auto *const g_first_packets = ::testing::AddGlobalTestEnvironment(new FirstPackets);

TEST(DnsPacket, FirstIdFollowsTheInitialCounterAndIdsCountUp)
{
    EXPECT_EQ(g_first_ids[0], 3);
    EXPECT_EQ(g_first_ids[1], 4);
}

TEST(DnsPacket, IdsWrapToZeroAfterTheirLargestValue)
{
    // Each packet is read before the next goes, so the sink never drops one.
    QuerySink sink;
    const int fd = udp_socket();
    uint16_t last = 0;
    for (int i = 0; i < 60000; ++i) {
        ASSERT_EQ(send_dns_query_packet("n.test", loopback(1), fd), 0);
        last = id_of(sink.next());
        if (last == 59999)
            break;
    }
    ASSERT_EQ(last, 59999);
    ASSERT_EQ(send_dns_query_packet("n.test", loopback(1), fd), 0);
    EXPECT_EQ(id_of(sink.next()), 0);
    ASSERT_EQ(send_dns_query_packet("n.test", loopback(1), fd), 0);
    EXPECT_EQ(id_of(sink.next()), 1);
    close(fd);
}

TEST(DnsPacket, QueryIsAStandardRecursiveQuestionForTypeA)
{
    QuerySink sink;
    const int fd = udp_socket();
    ASSERT_EQ(send_dns_query_packet("www.example.test/index.html", loopback(1), fd), 0);
    const Bytes packet = sink.next();
    ASSERT_GE(packet.size(), 12u);
    // Bytes 0 and 1 are the ID, which depends on the tests run before, so the comparison starts at
    // byte 2. Flags 0x0100 set only "recursion desired"; the counts then say one question and no
    // other records.
    const Bytes head(packet.begin() + 2, packet.begin() + 12);
    EXPECT_EQ(head, (Bytes{0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0}));
    // The path after the slash must not reach the wire. The four bytes behind the name are type A
    // and class IN, both 1.
    Bytes question = wire_name("www.example.test");
    question.insert(question.end(), {0, 1, 0, 1});
    EXPECT_EQ(Bytes(packet.begin() + 12, packet.end()), question);
    EXPECT_EQ(static_cast<int>(question.size()), dns_query_field_length("www.example.test/index.html"));
    close(fd);
}

TEST(DnsPacket, SendAndAsyncRefuseWhatCannotBeSent)
{
    QuerySink sink;
    const int fd = udp_socket();
    EXPECT_EQ(send_dns_query_packet(nullptr, loopback(1), fd), -1);
    EXPECT_EQ(send_dns_query_packet("", loopback(1), fd), -1);
    EXPECT_EQ(send_dns_query_packet("a.test", 0, fd), -1);
    EXPECT_EQ(send_dns_query_packet("a.test", loopback(1), -1), -1);
    EXPECT_EQ(send_dns_query_packet("a..test", loopback(1), fd), -1);
    EXPECT_EQ(send_dns_query_packet("/path", loopback(1), fd), -1);
    close(fd);

    // -7 is a value no call would store, so finding it after the refusals shows that a failed call
    // leaves the caller's descriptor variable alone.
    int async_fd = -7;
    EXPECT_EQ(dns_query_async(nullptr, loopback(1), &async_fd), -1);
    EXPECT_EQ(dns_query_async("", loopback(1), &async_fd), -1);
    EXPECT_EQ(dns_query_async("a.test", 0, &async_fd), -1);
    EXPECT_EQ(dns_query_async("a.test", loopback(1), nullptr), -1);
    // A label may hold at most 63 bytes, so 64 characters without a dot are refused.
    EXPECT_EQ(dns_query_async(std::string(64, 'x').c_str(), loopback(1), &async_fd), -1);
    EXPECT_EQ(async_fd, -7);

    // On success the caller owns the new descriptor and closes it. It is non-blocking, so waiting
    // for the reply is up to the caller.
    ASSERT_EQ(dns_query_async("async.test", loopback(1), &async_fd), 0);
    EXPECT_TRUE(fcntl(async_fd, F_GETFL) & O_NONBLOCK);
    const Bytes packet = sink.next();
    ASSERT_GT(packet.size(), 12u);
    EXPECT_EQ(Bytes(packet.begin() + 12, packet.end() - 4), wire_name("async.test"));
    close(async_fd);
}

// Each dot turns into the length byte of the label after it. The first length byte, the closing
// zero and four bytes of type and class make the six extra: "a" gives 1 + 6 = 7. The function
// doesn't validate: a name starting with a slash has an empty host and still gives 6, though
// encode_question() refuses it.
TEST(DnsQuestion, FieldLengthIsHostCharactersPlusSix)
{
    struct Case {
        const char *name;
        int length;
    } cases[] = {
        {"abcdefghijklmno/some/path", 21},
        {"/starts/with/slash", 6},
        {"", 0},
        {"a", 7},
        {"a.b.", 9}, // the trailing dot is not sent
        {"a.b./x", 9},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dns_query_field_length(c.name), c.length) << c.name;
    EXPECT_EQ(dns_query_field_length(nullptr), 0);
}

TEST(DnsQuestion, EncodesLabelsAndRefusesMalformedHosts)
{
    using corekit::dns_detail::encode_question;
    using corekit::dns_detail::kQuestionBufLen;
    const std::string label63(63, 'x');
    std::string host253;
    // Three rounds add 64 characters each, giving 192; a fourth would make 256. The last label
    // then takes 253 - 192 = 61 characters. On the wire that is 253 + 2 = 255 bytes, the most a
    // name may have. With one more "z" the last label has a legal 62, so only the total can be the
    // reason for refusal.
    while (host253.size() + 64 <= 253)
        host253 += label63 + ".";
    host253 += std::string(253 - host253.size(), 'y');
    ASSERT_EQ(host253.size(), 253u);

    struct Case {
        std::string name;
        std::string encodes_as; // "" = refused
    } cases[] = {
        {"www.example.test", "www.example.test"},
        {"host.test.", "host.test"},
        {"host.test./path", "host.test"},
        {"a", "a"},
        {label63 + ".test", label63 + ".test"},
        {host253, host253},
        {host253 + "z", ""}, // QNAME over 255 bytes
        {std::string(64, 'x') + ".test", ""},
        {"a..b", ""},
        {".a", ""},
        {"a.b..", ""},
        {".", ""},
        {"/path", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t out[kQuestionBufLen];
        const int length = encode_question(c.name.c_str(), out);
        if (c.encodes_as.empty()) {
            EXPECT_EQ(length, -1);
            continue;
        }
        Bytes expected = wire_name(c.encodes_as);
        expected.insert(expected.end(), {0, 1, 0, 1});
        // This must be an ASSERT: a length of -1 would make the range built from out on the next
        // line invalid.
        ASSERT_EQ(length, static_cast<int>(expected.size()));
        EXPECT_EQ(Bytes(out, out + length), expected);
        // For every accepted name the encoder and the length function must agree, also where a
        // trailing dot or a path is dropped.
        EXPECT_EQ(length, dns_query_field_length(c.name.c_str()));
    }
}

// --- Parsers -------------------------------------------------------------------

// A reply to "q.test": header, question, then the records given.
struct ReplyCase {
    const char *what;
    Bytes records;
    // Goes into the header as given and need not match the number of records, so a case can claim
    // too many or too few.
    uint16_t ancount;
    std::vector<uint32_t> addresses;
    size_t cut = 0; // bytes dropped from the end
};

// Builds one record: owner, type, class 1, a TTL of 60, the data length and the data. With
// rdlength left at -1 the length is the true one; another value lets the record lie about its
// size, such as 0xFFFF in front of two bytes.
Bytes rr(const Bytes &owner, uint16_t type, const Bytes &rdata, int rdlength = -1)
{
    Bytes out = owner;
    const uint16_t length = static_cast<uint16_t>(rdlength < 0 ? static_cast<int>(rdata.size()) : rdlength);
    out.insert(out.end(), {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0, 1, 0, 0, 0, 60,
                           static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    out.insert(out.end(), rdata.begin(), rdata.end());
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The name takes 8 bytes and type and class 4, so the question is 12 bytes long and the first
// record starts at offset 24. The parsers are given this length to find the answers.
const Bytes kQuestion = cat({wire_name("q.test"), {0, 1, 0, 1}});

Bytes reply_bytes(const ReplyCase &c)
{
    Bytes out = cat({header(7, 0x8180, 1, c.ancount), kQuestion, c.records});
    // The cut falls on the last record. Its fixed fields and address take 14 bytes, so a cut of 1
    // loses the last address byte and a cut of 9 leaves five of the ten fixed bytes.
    out.resize(out.size() - c.cut);
    return out;
}

std::vector<ReplyCase> reply_cases()
{
    // Offset 12 is the first byte after the header, where the question's name starts.
    const Bytes at_question = pointer_to(12);
    const Bytes a1 = rr(at_question, 1, {10, 0, 0, 1});
    const Bytes a2 = rr(wire_name("q.test"), 1, {10, 0, 0, 2});
    // 300 is 0x12C, so the pointer is sent as 0xC1 0x2C. A parser that looks for exactly 0xC0
    // instead of testing the top two bits would miss it. The target lies behind this short reply,
    // which is harmless only while owner names are skipped and not followed.
    const Bytes a3 = rr(pointer_to(300), 1, {10, 0, 0, 3}); // pointer past offset 255
    const Bytes cname = rr(at_question, 5, wire_name("other.test"));
    const Bytes aaaa = rr(at_question, 28, Bytes(16, 0x20));
    // 12 + 12 = 24 is the offset of this very record, so a parser that followed the pointer would
    // never finish.
    const Bytes self_loop = rr(pointer_to(12 + static_cast<uint16_t>(kQuestion.size())), 1, {10, 0, 0, 4});
    // A record that is whole but of no use, such as another type or an address under four bytes,
    // is stepped over and parsing goes on. One that runs past the end stops it, with the addresses
    // found so far kept: behind the 0xFFFF length, a2 is never reached.
    return {
        {"no answers", {}, 0, {}},
        {"answers counted but absent", {}, 3, {}},
        {"pointer and plain owners", cat({a1, a2}), 2, {ip("10.0.0.1"), ip("10.0.0.2")}},
        {"pointer to a high offset", cat({a3, a1}), 2, {ip("10.0.0.3"), ip("10.0.0.1")}},
        {"pointer to itself is not followed", self_loop, 1, {ip("10.0.0.4")}},
        {"cname and aaaa stepped over", cat({cname, aaaa, a2}), 3, {ip("10.0.0.2")}},
        {"fewer records than counted", a1, 9, {ip("10.0.0.1")}},
        {"more records than counted", cat({a1, a2}), 1, {ip("10.0.0.1")}},
        {"last record cut in its address", cat({a1, a2}), 2, {ip("10.0.0.1")}, 1},
        {"last record cut in its fixed fields", cat({a1, a2}), 2, {ip("10.0.0.1")}, 9},
        {"rdlength past the end", cat({a1, rr(at_question, 5, {0xC0, 12}, 0xFFFF), a2}), 3, {ip("10.0.0.1")}},
        {"a record too short", cat({rr(at_question, 1, {10, 0}), a2}), 2, {ip("10.0.0.2")}},
        {"a record longer than four", rr(at_question, 1, {10, 0, 0, 9, 1, 1}), 1, {ip("10.0.0.9")}},
        {"name runs off the end", Bytes{63, 'a', 'b'}, 1, {}},
    };
}

TEST(DnsAnswers, BoundedParserReadsNoFurtherThanTheReply)
{
    using corekit::dns_detail::answer_addresses;
    for (const ReplyCase &c : reply_cases()) {
        SCOPED_TRACE(c.what);
        const Bytes bytes = reply_bytes(c);
        // An allocation of exactly the reply's size: ASan sees any over-read.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), exact.get());
        uint32_t ips[DNS_CACHE_MAX] = {};
        const size_t found = answer_addresses(exact.get(), bytes.size(), kQuestion.size(), ips, DNS_CACHE_MAX);
        EXPECT_EQ(std::vector<uint32_t>(ips, ips + found), c.addresses);
    }
}

TEST(DnsAnswers, ExportedParsersOnTheReceiveBufferAgree)
{
    for (const ReplyCase &c : reply_cases()) {
        SCOPED_TRACE(c.what);
        const Bytes bytes = reply_bytes(c);
        // These parsers get no reply length, so the buffer must have the full receive size, and
        // the trailing parentheses zero it. Where the count promises more records than came, the
        // zeros must not turn into addresses.
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[DNS_RECV_BUF_LEN]());
        std::copy(bytes.begin(), bytes.end(), buffer.get());
        const int question = static_cast<int>(kQuestion.size());
        uint32_t ips[DNS_CACHE_MAX] = {};
        const int found = get_muti_ip_addr_from_response_pkt(buffer.get(), question, ips, DNS_CACHE_MAX);
        // Zeros behind a cut reply may complete a record; nothing else may.
        if (c.cut == 0) {
            EXPECT_EQ(std::vector<uint32_t>(ips, ips + found), c.addresses);
            EXPECT_EQ(dns_query_ip(buffer.get(), question), c.addresses.empty() ? 0u : c.addresses[0]);
        }
    }
}

TEST(DnsAnswers, CapacityLimitsWhatIsStored)
{
    // Picks the case with two addresses by its position, so cases inserted before it in
    // reply_cases() would change what this test checks.
    const ReplyCase c = reply_cases()[2];
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[DNS_RECV_BUF_LEN]());
    const Bytes bytes = reply_bytes(c);
    std::copy(bytes.begin(), bytes.end(), buffer.get());
    const int question = static_cast<int>(kQuestion.size());
    uint32_t ips[2] = {0, 0};
    EXPECT_EQ(get_muti_ip_addr_from_response_pkt(buffer.get(), question, ips, 0), 0);
    EXPECT_EQ(get_muti_ip_addr_from_response_pkt(buffer.get(), question, ips, 1), 1);
    // With room for one, the second address must be dropped and the slot behind the capacity left
    // untouched.
    EXPECT_EQ(ips[1], 0u);
    EXPECT_EQ(get_muti_ip_addr_from_response_pkt(buffer.get(), question, ips, -1), 0);
    EXPECT_EQ(get_muti_ip_addr_from_response_pkt(nullptr, question, ips, 2), 0);
    // A question length that is negative or far too large gives no addresses, as do a null buffer
    // and a capacity of zero or less.
    EXPECT_EQ(get_muti_ip_addr_from_response_pkt(buffer.get(), -5, ips, 2), 0);
    EXPECT_EQ(get_muti_ip_addr_from_response_pkt(buffer.get(), 5000, ips, 2), 0);
    EXPECT_EQ(dns_query_ip(nullptr, question), 0u);
}

} // namespace
