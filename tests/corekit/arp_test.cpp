// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// ARP probe over a veth pair between the test's namespace and a second one
// the test creates: on the far end either a responder of our own (a packet
// socket playing other hosts) or the kernel's own ARP stack holding the
// probed address. Nothing here touches an interface outside these two
// namespaces: the suite refuses to run anywhere but in a fresh namespace.
#include "corekit/netcheck/netcheck.h"
#include "corekit/sock/sock.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/descriptors.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

using testkit::ChildProcess;
using testkit::SyncPipe;
using Mac = std::array<uint8_t, 6>;
using Clock = std::chrono::steady_clock;

// 13 characters: all of the name the probe uses.
constexpr char kProbeIf[] = "ckarp-probe-a";
constexpr char kPeerIf[] = "ckarp-peer";
constexpr char kMacOfProbeIf[] = "02:00:00:00:0a:01";
constexpr char kMacOfPeerIf[] = "02:00:00:00:0b:01";
const Mac kOwnMac = {0x02, 0, 0, 0, 0x0a, 0x01};        // kProbeIf's address
const Mac kPeerKernelMac = {0x02, 0, 0, 0, 0x0b, 0x01}; // kPeerIf's address
const Mac kOtherHostMac = {0x02, 0, 0, 0, 0x0c, 0x01};  // a host our responder plays
const Mac kBroadcastMac = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const Mac kNoMac = {};

constexpr uint16_t kEtherTypeArp = 0x0806;
constexpr size_t kFrameLength = 60;
using FrameBytes = std::array<uint8_t, kFrameLength>;

uint32_t ip(const char *text)
{
    in_addr addr{};
    inet_pton(AF_INET, text, &addr);
    return addr.s_addr;
}

const uint32_t kOwnAddr = ip("10.77.0.1");
const uint32_t kKernelHeldAddr = ip("10.77.0.2"); // on kPeerIf, answered by the kernel
const uint32_t kProbedAddr = ip("10.77.0.9");     // on no interface: our responder answers
const uint32_t kOtherAddr = ip("10.77.0.10");

void put16(uint8_t *at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

// An Ethernet frame with an ARP packet, written field by field at the offsets
// the wire format gives, independently of the code under test.
FrameBytes arp_frame(const Mac &destination, uint16_t operation, const Mac &sender_mac, uint32_t sender_ip,
                     const Mac &target_mac, uint32_t target_ip)
{
    FrameBytes f{};
    memcpy(&f[0], destination.data(), 6);
    memcpy(&f[6], sender_mac.data(), 6);
    put16(&f[12], kEtherTypeArp);
    put16(&f[14], 1);      // Ethernet
    put16(&f[16], 0x0800); // IPv4
    f[18] = 6;
    f[19] = 4;
    put16(&f[20], operation);
    memcpy(&f[22], sender_mac.data(), 6);
    memcpy(&f[28], &sender_ip, 4);
    memcpy(&f[32], target_mac.data(), 6);
    memcpy(&f[38], &target_ip, 4);
    return f;
}

FrameBytes reply_from(const Mac &sender_mac, uint32_t sender_ip)
{
    return arp_frame(kOwnMac, 2, sender_mac, sender_ip, kOwnMac, kOwnAddr);
}

bool enter_netns_of(pid_t holder)
{
    std::string path = "/proc/" + std::to_string(holder) + "/ns/net";
    int ns = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool entered = ns >= 0 && setns(ns, CLONE_NEWNET) == 0;
    if (ns >= 0)
        close(ns);
    return entered;
}

// Runs ip(8), in the namespace of netns_holder if it is not 0.
int run_ip(const std::vector<std::string> &args, pid_t netns_holder = 0)
{
    ChildProcess child = ChildProcess::fork_fn([&] {
        if (netns_holder != 0 && !enter_netns_of(netns_holder))
            return 126;
        std::vector<char *> argv{const_cast<char *>("/usr/sbin/ip")};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        return 127;
    });
    return child.wait(10000);
}

// True when this namespace has nothing but loopback, i.e. netns-run made it.
bool in_fresh_namespace()
{
    struct if_nameindex *names = if_nameindex();
    if (names == nullptr)
        return false;
    bool only_lo = true;
    for (struct if_nameindex *n = names; n->if_index != 0; n++)
        only_lo = only_lo && strcmp(n->if_name, "lo") == 0;
    if_freenameindex(names);
    return only_lo;
}

long long elapsed_ms(Clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// What the responder sends once it has seen the probe's request.
struct Step {
    std::vector<uint8_t> frame; // empty: only wait
    int pause_ms_before;
    bool flood_during_pause = false;
};

Step step(const FrameBytes &frame, int pause_ms_before = 0)
{
    return {std::vector<uint8_t>(frame.begin(), frame.end()), pause_ms_before};
}

// A frame sent after flood_ms of unrelated traffic.
Step step_after_flood(const FrameBytes &frame, int flood_ms)
{
    return {std::vector<uint8_t>(frame.begin(), frame.end()), flood_ms, true};
}

// A frame cut to length bytes.
Step step_cut(const FrameBytes &frame, size_t length)
{
    return {std::vector<uint8_t>(frame.begin(), frame.begin() + static_cast<long>(length)), 0};
}

// Small enough for the probe's receive queue to take each group whole, large
// enough that a probe charging a millisecond per frame would spend 2 s of
// budget in well under 150 ms.
constexpr int kFloodFramesPerPause = 16;

// Unrelated ARP replies, a group at a time with a millisecond's pause, for
// flood_ms.
void flood(int fd, int flood_ms)
{
    const FrameBytes noise = reply_from(kOtherHostMac, kOtherAddr);
    const auto start = Clock::now();
    while (elapsed_ms(start) < flood_ms) {
        for (int i = 0; i < kFloodFramesPerPause; i++)
            (void)!::send(fd, noise.data(), noise.size(), 0);
        usleep(1000);
    }
}

// A packet socket on the far end of the link, in the second namespace.
class Responder {
public:
    // flood_after: after the steps, send unrelated ARP replies until stop().
    Responder(pid_t netns_holder, std::vector<Step> steps, bool flood_after = false)
    {
        if (pipe(report_) != 0 || pipe(stop_) != 0)
            abort();
        child_ = ChildProcess::fork_fn([&] { return serve(netns_holder, steps, flood_after); });
        started_ = ready_.wait(10000) == 'r';
    }
    ~Responder()
    {
        for (int fd : {report_[0], report_[1], stop_[0], stop_[1]})
            close(fd);
    }

    bool started() const { return started_; }
    void stop() { (void)!write(stop_[1], "s", 1); }

    // The request the responder saw; waits for the child's end.
    bool finish(FrameBytes *request)
    {
        stop();
        int status = child_.wait(10000);
        return status == 0 && read(report_[0], request->data(), kFrameLength) == static_cast<ssize_t>(kFrameLength);
    }

private:
    int serve(pid_t netns_holder, const std::vector<Step> &steps, bool flood_after)
    {
        if (!enter_netns_of(netns_holder))
            return 20;
        int fd = sock_create_raw(kEtherTypeArp, kPeerIf);
        if (fd < 0)
            return 21;
        ready_.signal('r');
        FrameBytes request{};
        if (!await_probe(fd, &request))
            return 22;
        if (write(report_[1], request.data(), request.size()) != static_cast<ssize_t>(kFrameLength))
            return 23;
        for (const Step &next : steps) {
            if (next.flood_during_pause)
                flood(fd, next.pause_ms_before);
            else
                usleep(static_cast<useconds_t>(next.pause_ms_before) * 1000);
            if (!next.frame.empty() &&
                ::send(fd, next.frame.data(), next.frame.size(), 0) != static_cast<ssize_t>(next.frame.size()))
                return 24;
        }
        while (flood_after && !stop_requested(0))
            flood(fd, 1);
        // Stay until the test has its result, so nothing is torn down early.
        if (!stop_requested(10000))
            return 25;
        close(fd);
        return 0;
    }

    // Waits for an ARP request (operation 1) and keeps its bytes.
    static bool await_probe(int fd, FrameBytes *request)
    {
        auto start = Clock::now();
        while (elapsed_ms(start) < 10000) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) != 1)
                continue;
            FrameBytes frame{};
            ssize_t got = recv(fd, frame.data(), frame.size(), 0);
            if (got >= 22 && frame[20] == 0 && frame[21] == 1) {
                *request = frame;
                return got == static_cast<ssize_t>(kFrameLength);
            }
        }
        return false;
    }

    bool stop_requested(int timeout_ms)
    {
        pollfd p{stop_[0], POLLIN, 0};
        return poll(&p, 1, timeout_ms) == 1;
    }

    SyncPipe ready_;
    int report_[2] = {-1, -1};
    int stop_[2] = {-1, -1};
    ChildProcess child_;
    bool started_ = false;
};

// The veth pair and the second namespace, made once for the whole program:
// the pair outlives a suite's teardown for a moment, so it is not remade.
class ArpLink : public testing::Environment {
public:
    void SetUp() override
    {
        if (!in_fresh_namespace()) {
            error_ = "refusing to add interfaces outside a private network namespace; "
                     "run through scripts/netns-run";
            return;
        }
        SyncPipe ready;
        holder_ = ChildProcess::fork_fn([&] {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (unshare(CLONE_NEWNET) != 0)
                return 1;
            ready.signal('r');
            for (;;)
                pause();
        });
        if (ready.wait(10000) != 'r') {
            error_ = "second namespace not created";
            return;
        }
        const pid_t peer = holder_.pid();
        const struct {
            std::vector<std::string> args;
            pid_t netns;
        } commands[] = {
            {{"link", "add", kProbeIf, "address", kMacOfProbeIf, "type", "veth", "peer", "name", kPeerIf, "address",
              kMacOfPeerIf, "netns", std::to_string(peer)},
             0},
            {{"link", "set", kProbeIf, "up"}, 0},
            {{"link", "set", kPeerIf, "up"}, peer},
            {{"addr", "add", "10.77.0.2/24", "dev", kPeerIf}, peer},
        };
        for (const auto &c : commands) {
            if (run_ip(c.args, c.netns) != 0) {
                error_ = "ip " + c.args[0] + " " + c.args[1] + " failed";
                return;
            }
        }
    }

    // The pair goes with the second namespace.
    void TearDown() override
    {
        if (holder_.running())
            holder_.kill(SIGKILL);
    }

    static const std::string &error() { return error_; }
    static pid_t peer() { return holder_.pid(); }

private:
    static inline ChildProcess holder_;
    static inline std::string error_;
};

testing::Environment *const g_arp_link = testing::AddGlobalTestEnvironment(new ArpLink);

class ArpProbe : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ArpLink::error().empty()) << ArpLink::error(); }
    static pid_t peer() { return ArpLink::peer(); }
};

// Each row: what the far end sends after the request, the owner MAC the
// probe is given, its time-out, and the verdict with the time it may take.
struct ResponderCase {
    const char *name;
    std::vector<Step> steps;
    const Mac *owner_mac;
    unsigned timeout_ms;
    int expected;
    int min_ms; // the probe must still have been waiting this long
    int max_ms; // and must have returned by then
};

std::vector<Step> unrelated_frames()
{
    return {
        // Would be an answer but for its length.
        step_cut(reply_from(kOtherHostMac, kProbedAddr), 41),
        // A request from the probed address, not a reply.
        step(arp_frame(kBroadcastMac, 1, kOtherHostMac, kProbedAddr, kNoMac, kOwnAddr)),
        // A reply for another address.
        step(reply_from(kOtherHostMac, kOtherAddr)),
    };
}

std::vector<Step> then(std::vector<Step> first, const Step &last)
{
    first.push_back(last);
    return first;
}

class ArpProbeResponder : public ArpProbe, public testing::WithParamInterface<ResponderCase> {};

TEST_P(ArpProbeResponder, VerdictFollowsTheAnswers)
{
    const ResponderCase &c = GetParam();
    Responder responder(peer(), c.steps);
    ASSERT_TRUE(responder.started());
    size_t fds_before = testkit::open_descriptors();

    auto start = Clock::now();
    const uint8_t *owner = c.owner_mac ? c.owner_mac->data() : nullptr;
    int result = arpping(kProbedAddr, owner, kOwnAddr, kOwnMac.data(), kProbeIf, c.timeout_ms);
    long long took = elapsed_ms(start);

    EXPECT_EQ(result, c.expected);
    EXPECT_GE(took, c.min_ms);
    EXPECT_LE(took, c.max_ms);
    EXPECT_EQ(testkit::open_descriptors(), fds_before); // the probe's socket is closed

    FrameBytes request{};
    ASSERT_TRUE(responder.finish(&request));
    EXPECT_EQ(request, arp_frame(kBroadcastMac, 1, kOwnMac, kOwnAddr, kNoMac, kProbedAddr));
}

const ResponderCase kResponderCases[] = {
    {"AnswerWithoutOwnerMacIsAConflict", {step(reply_from(kOtherHostMac, kProbedAddr))}, nullptr, 3000, 0, 0, 2000},
    {"AnswerFromAnotherMacIsAConflict", {step(reply_from(kOtherHostMac, kProbedAddr))}, &kOwnMac, 3000, 0, 0, 2000},
    {"AnswerFromOwnMacCountsWhenNoOwnerIsGiven", {step(reply_from(kOwnMac, kProbedAddr))}, nullptr, 3000, 0, 0, 2000},
    // The owner's answer ends the wait: the other host's right behind it is
    // never read.
    {"OwnerAnswerEndsTheWaitAtOnce",
     {step(reply_from(kOwnMac, kProbedAddr)), step(reply_from(kOtherHostMac, kProbedAddr))},
     &kOwnMac,
     3000,
     1,
     0,
     2000},
    {"UnrelatedFramesAreIgnoredAndTheWaitGoesOn",
     then(unrelated_frames(), step(reply_from(kOtherHostMac, kProbedAddr), 200)), &kOwnMac, 3000, 0, 200, 2500},
    {"UnrelatedFramesThenOwnerAnswer", then(unrelated_frames(), step(reply_from(kOwnMac, kProbedAddr), 200)), &kOwnMac,
     3000, 1, 200, 2500},
    {"SilenceLastsTheTimeOut", {}, &kOwnMac, 300, 1, 300, 1300},
    {"UnrelatedFramesOnlyLastTheTimeOut", unrelated_frames(), &kOwnMac, 300, 1, 300, 1300},
    // A probe that charged each frame against its time-out gave up long
    // before the answer came.
    {"AnswerAfterAFloodIsAConflict",
     {step_after_flood(reply_from(kOtherHostMac, kProbedAddr), 150)},
     &kOwnMac,
     2000,
     0,
     150,
     1900},
    {"ZeroTimeOutPollsOnceWithoutWaiting", {step(reply_from(kOtherHostMac, kProbedAddr), 100)}, &kOwnMac, 0, 1, 0, 250},
};

INSTANTIATE_TEST_SUITE_P(Cases, ArpProbeResponder, testing::ValuesIn(kResponderCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ArpProbe, AFloodOfUnrelatedTrafficCostsOnlyTheTimeItTakes)
{
    constexpr unsigned kTimeoutMs = 1500;
    Responder responder(peer(), {}, true);
    ASSERT_TRUE(responder.started());
    auto start = Clock::now();
    EXPECT_EQ(arpping(kProbedAddr, kOwnMac.data(), kOwnAddr, kOwnMac.data(), kProbeIf, kTimeoutMs), 1);
    long long took = elapsed_ms(start);
    responder.stop();
    EXPECT_GE(took, kTimeoutMs);
    EXPECT_LT(took, kTimeoutMs + 1000);
    FrameBytes request{};
    EXPECT_TRUE(responder.finish(&request));
}

TEST_F(ArpProbe, KernelHoldingTheAddressAnswers)
{
    size_t fds_before = testkit::open_descriptors();
    const struct {
        const char *name;
        const uint8_t *owner_mac;
        uint32_t own_addr;
        std::string ifname;
        int expected;
    } cases[] = {
        {"in use", kOwnMac.data(), kOwnAddr, kProbeIf, 0},
        {"probe from address 0", kOwnMac.data(), 0, kProbeIf, 0},
        {"no owner MAC", nullptr, kOwnAddr, kProbeIf, 0},
        {"the kernel's host is the owner", kPeerKernelMac.data(), kOwnAddr, kProbeIf, 1},
        {"interface name cut to 13 characters", kOwnMac.data(), kOwnAddr, std::string(kProbeIf) + "-and-more", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(arpping(kKernelHeldAddr, c.owner_mac, c.own_addr, kOwnMac.data(), c.ifname.c_str(), 3000), c.expected)
            << c.name;
    }
    EXPECT_EQ(testkit::open_descriptors(), fds_before);
}

TEST_F(ArpProbe, FailuresBeforeTheWait)
{
    size_t fds_before = testkit::open_descriptors();
    // Sending fails on an interface nobody has: a failure, not "address free".
    auto start = Clock::now();
    EXPECT_EQ(arpping(kKernelHeldAddr, kOwnMac.data(), kOwnAddr, kOwnMac.data(), "no-such-if0", 3000), -1);
    EXPECT_LT(elapsed_ms(start), 1000);
    EXPECT_EQ(arpping(kKernelHeldAddr, kOwnMac.data(), kOwnAddr, nullptr, kProbeIf, 3000), -1);
    EXPECT_EQ(arpping(kKernelHeldAddr, kOwnMac.data(), kOwnAddr, kOwnMac.data(), nullptr, 3000), -1);
    EXPECT_EQ(testkit::open_descriptors(), fds_before);
}

TEST_F(ArpProbe, NoPacketSocketWithoutPrivilege)
{
    ChildProcess child = ChildProcess::fork_fn([] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct none[2] = {};
        if (syscall(SYS_capset, &header, none) != 0)
            return 10;
        return arpping(kKernelHeldAddr, kOwnMac.data(), kOwnAddr, kOwnMac.data(), kProbeIf, 100) == -1 ? 0 : 11;
    });
    EXPECT_EQ(child.wait(5000), 0);
}

} // namespace
