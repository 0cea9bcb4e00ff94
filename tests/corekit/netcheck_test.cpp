// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Address, mask and host name checks: tables of settings a camera might be
// given, with the verdict each must get.
#include "corekit/netcheck/netcheck.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string>

namespace {

// Dotted text to the network-order value the checks take.
uint32_t ip(const char *text)
{
    in_addr addr{};
    EXPECT_EQ(inet_pton(AF_INET, text, &addr), 1) << text;
    return addr.s_addr;
}

struct AddressCase {
    const char *addr;
    char address_class;
    int valid;
    int multicast;
};

TEST(NetcheckAddress, ClassValidityAndMulticast)
{
    // The rows sit on both sides of each class boundary in the first octet: 127 and 128, 191 and
    // 192, 223 and 224, 239 and 240. The octets 0 and 127 are class A by their bits and still
    // refused.
    const AddressCase cases[] = {
        {"0.1.2.3", 'A', 0, 0},         {"1.0.0.0", 'A', 1, 0},         {"10.1.2.3", 'A', 1, 0},
        {"126.255.255.255", 'A', 1, 0}, {"127.0.0.1", 'A', 0, 0},       {"128.0.0.1", 'B', 1, 0},
        {"191.255.0.1", 'B', 1, 0},     {"192.0.0.1", 'C', 1, 0},       {"223.255.255.1", 'C', 1, 0},
        {"224.0.0.1", 'D', 1, 1},       {"239.255.255.255", 'D', 1, 1}, {"240.0.0.1", 'E', 0, 0},
        {"255.255.255.255", 'E', 0, 0},
    };
    for (const AddressCase &c : cases) {
        SCOPED_TRACE(c.addr);
        EXPECT_EQ(ip_network_id(ip(c.addr)), c.address_class);
        EXPECT_EQ(valid_ip_addr(ip(c.addr)), c.valid);
        EXPECT_EQ(is_multi_ip(ip(c.addr)), c.multicast);
    }
}

TEST(NetcheckMask, OnlyContiguousNonZeroMasks)
{
    const struct {
        const char *mask;
        int valid;
    } cases[] = {
        {"255.255.255.0", 1},   {"255.255.255.255", 1}, {"128.0.0.0", 1},     {"255.255.255.254", 1},
        {"255.255.240.0", 1},   {"0.0.0.0", 0},         {"255.0.255.0", 0},   {"0.0.0.255", 0},
        {"255.255.255.253", 0}, {"127.255.255.255", 0}, {"0.255.255.255", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(valid_mask(ip(c.mask)), c.valid) << c.mask;
}

TEST(NetcheckMask, EveryPrefixLengthAndNoOtherMaskIsValid)
{
    int valid = 0;
    for (int prefix = 1; prefix <= 32; prefix++) {
        // Prefix 24 gives 0xFFFFFFFF >> 24 = 0xFF, inverted 0xFFFFFF00. Each of these masks has
        // the top bit set, so the XOR below clears it; for prefix 1 that leaves the zero mask.
        // Prefix 32 is handled apart, since shifting a 32-bit value by 32 is undefined.
        uint32_t mask = htonl(prefix == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix));
        EXPECT_EQ(valid_mask(mask), 1) << prefix;
        // Without its top bit no mask is valid.
        EXPECT_EQ(valid_mask(mask ^ htonl(0x80000000u)), 0) << prefix;
        // Adds up the verdicts for the 32 single-bit masks, from bit 0 at prefix 1 to bit 31 at
        // prefix 32.
        valid += valid_mask(htonl(1u << (prefix - 1)));
    }
    // Of the single-bit masks only 128.0.0.0 is contiguous.
    EXPECT_EQ(valid, 1);
}

struct PairCase {
    const char *name;
    const char *addr;
    const char *mask;
    int valid;
};

TEST(NetcheckPair, UsableHostInItsNetwork)
{
    const PairCase cases[] = {
        {"host in /24", "192.168.1.10", "255.255.255.0", 1},
        {"network address", "192.168.1.0", "255.255.255.0", 0},
        {"broadcast address", "192.168.1.255", "255.255.255.0", 0},
        {"network part all ones", "192.168.1.10", "128.0.0.0", 0},
        {"network part all zeros", "0.0.0.5", "255.255.255.0", 0},
        {"no host bits", "10.0.0.1", "255.255.255.255", 0},
        {"/31 low", "10.0.0.0", "255.255.255.254", 0},
        {"/31 high", "10.0.0.1", "255.255.255.254", 0},
        {"class A host", "10.1.2.3", "255.0.0.0", 1},
        {"class B host across a /20", "172.16.15.1", "255.255.240.0", 1},
        {"loopback", "127.0.0.5", "255.0.0.0", 0},
        {"multicast", "224.1.2.3", "255.255.255.0", 0},
        {"class E", "240.1.2.3", "255.255.255.0", 0},
        // A mask that is not contiguous decides by the classful network.
        {"holey mask above the class network", "10.1.2.3", "255.0.255.0", 1},
        {"holey mask below the class network", "192.168.1.10", "0.255.255.0", 0},
    };
    for (const PairCase &c : cases)
        EXPECT_EQ(valid_ip_mask_pair(ip(c.addr), ip(c.mask)), c.valid) << c.name;
}

TEST(NetcheckParam, WholeStaticConfiguration)
{
    const struct {
        const char *name;
        int mtu;
        const char *addr, *mask, *gateway;
        int result;
    } cases[] = {
        {"typical", 1500, "192.168.1.10", "255.255.255.0", "192.168.1.1", 0},
        {"smallest MTU", 576, "192.168.1.10", "255.255.255.0", "192.168.1.1", 0},
        {"MTU too small", 575, "192.168.1.10", "255.255.255.0", "192.168.1.1", -1},
        {"MTU too large", 1501, "192.168.1.10", "255.255.255.0", "192.168.1.1", -1},
        {"negative MTU", -1, "192.168.1.10", "255.255.255.0", "192.168.1.1", -1},
        {"no gateway", 1500, "192.168.1.10", "255.255.255.0", "0.0.0.0", 0},
        {"gateway outside the network", 1500, "192.168.1.10", "255.255.255.0", "10.0.0.1", 0},
        {"multicast gateway", 1500, "192.168.1.10", "255.255.255.0", "224.0.0.1", -1},
        {"loopback gateway", 1500, "192.168.1.10", "255.255.255.0", "127.0.0.1", -1},
        {"class E gateway", 1500, "192.168.1.10", "255.255.255.0", "250.0.0.1", -1},
        {"multicast address", 1500, "224.0.0.5", "255.255.255.0", "0.0.0.0", -1},
        {"invalid address", 1500, "0.1.2.3", "255.255.255.0", "0.0.0.0", -1},
        {"mask not contiguous", 1500, "10.1.2.3", "255.0.255.0", "0.0.0.0", -1},
        {"zero mask", 1500, "10.1.2.3", "0.0.0.0", "0.0.0.0", -1},
        {"broadcast address as host", 1500, "192.168.1.255", "255.255.255.0", "0.0.0.0", -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(check_valid_param(c.mtu, ip(c.addr), ip(c.mask), ip(c.gateway)), c.result) << c.name;
    }
}

// The text is a std::string because some rows build their labels at run time.
struct DomainCase {
    const char *name;
    std::string text;
    int valid;
};

std::string repeat(char c, size_t n)
{
    return std::string(n, c);
}

TEST(NetcheckDomain, WellFormedHostNames)
{
    // White space is accepted only at the end, but it uses up room in the last label: 63
    // characters and a space count as 64 and fail, 62 and a space just fit.
    const DomainCase cases[] = {
        {"two labels", "cam-01.lan", 1},
        {"single label", "camera", 1},
        {"digits only", "192.168.1.1", 1},
        {"edge dashes and underscores", "-cam_.lan-", 1},
        {"leading dot", ".lan", 0},
        {"empty label", "cam..lan", 0},
        {"trailing dot", "cam.lan.", 0},
        {"dot alone", ".", 0},
        {"space between labels", "cam lan", 0},
        {"empty text", "", 0},
        {"white space only", " ", 0},
        {"leading white space", " cam.lan", 0},
        {"other character", "cam!.lan", 0},
        {"byte above ASCII", "cam\xc3\xa9.lan", 0},
        {"trailing space", "cam.lan ", 1},
        {"trailing tab and newline", "cam.lan\t\n", 1},
        {"63-character label", repeat('a', 63) + ".lan", 1},
        {"64-character label", repeat('a', 64) + ".lan", 0},
        {"63-character last label", "cam." + repeat('b', 63), 1},
        {"64-character last label", "cam." + repeat('b', 64), 0},
        // Trailing white space counts towards the last label.
        {"63 characters plus a space", "cam." + repeat('b', 63) + " ", 0},
        {"62 characters plus a space", "cam." + repeat('b', 62) + " ", 1},
        // ... and after a final dot it forms a label of its own.
        {"trailing dot then space", "cam.lan. ", 1},
    };
    for (const DomainCase &c : cases)
        EXPECT_EQ(valid_domain(c.text.c_str()), c.valid) << c.name;
    // Tested outside the table, as a std::string can't hold a null pointer.
    EXPECT_EQ(valid_domain(nullptr), 0);
}

// 63 + 1 + 63 + 1 + 63 + 1 + 62 = 254 characters of labels and dots.
std::string longest_name()
{
    // The last label is one short of the 63 allowed, so a test can add a character and exceed only
    // the total length.
    return repeat('a', 63) + "." + repeat('b', 63) + "." + repeat('c', 63) + "." + repeat('d', 62);
}

TEST(NetcheckDomain, LengthLimits)
{
    const std::string name = longest_name();
    ASSERT_EQ(name.size(), 254u);
    // One more "d" makes 255 characters with a last label of 63, so that row fails on the total
    // alone. A single space also makes 255 but passes, so trailing white space is not held to the
    // same total. With two spaces the last label counts 64.
    const DomainCase cases[] = {
        {"254 characters", name, 1},
        {"254 characters and a space", name + " ", 1},
        {"255 name characters", name + "d", 0},
        {"254 characters and two spaces", name + "  ", 0},
        {"far too long", name + "." + name, 0},
    };
    for (const DomainCase &c : cases)
        EXPECT_EQ(valid_domain(c.text.c_str()), c.valid) << c.name;
}

} // namespace
