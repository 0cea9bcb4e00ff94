// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The bus belongs to the user that runs it. Another local user can reach
// every port (the netlink core delivers unicasts between user sockets
// without the router, and on the host router any process may use any
// abstract name), so the receiving endpoint drops what the kernel says
// another user sent: commands, announcements, probes, log records, and
// whatever an impostor on a free id sends. The owner's own datagrams pass,
// and the endpoint knows who sent them.
#include <gtest/gtest.h>

#include <grp.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "busline/busline.h"
#include "busline/transport/transport_internal.h"
#include "tests/busline/bus_fixture.h"
#include "tests/fixtures/capture_stdout.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/error_codes.h"

using testkit::BusCode;

using bustest::RawPort;

namespace {

constexpr uint32_t kService = 700;
constexpr uint32_t kImpostor = 702; // a free id the other user takes
constexpr uint32_t kCommand = 4200;
constexpr uid_t kOtherUser = 65534;

int g_commands = 0;
int g_records = 0;
dms_sender g_command_sender = {};

int on_command(dms_handler *h, void *, uint32_t, uint32_t)
{
    g_commands++;
    g_command_sender = h->sender;
    return 0;
}

int on_record(dms_handler *, void *, uint32_t len, uint32_t)
{
    g_records += len == sizeof(msg_log_rec);
    return 0;
}

bool on_host_router()
{
    return g_network_module.init == busline::host_network_module.init;
}

// What one process sends to the service and the collector, as the owner or
// as another user.
enum : int { kSent = 0, kNoPort = 1, kAnswered = 2, kPipe = 3, kNoUser = 4 };
int send_everything()
{
    RawPort port(kImpostor);
    if (!port.bound())
        return kNoPort;
    const uint8_t command[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint32_t mids[] = {kCommand, MSG_MID_LOG};
    msg_log_rec rec{};
    strcpy(rec.func, "on_command");
    strcpy(rec.text, "pan to 10.0 deg");
    (void)port.send_msg(kCommand, command, sizeof command, kService);
    (void)port.send_msg(DMS_MID_ADVERTISE, mids, sizeof mids, kService);
    (void)port.send_msg(DMS_MID_ADVERTISE, mids, sizeof mids, 0, 1u << (DMS_MID_ADVERTISE - 1));
    (void)port.send_msg(MSG_MID_LOG, &rec, sizeof rec, MSG_LOG_ID);
    // The service answers a probe with its mids, unless it drops the probe.
    (void)port.send_msg(DMS_MID_PROBE, nullptr, 0, kService);
    bustest::Datagram answer;
    return port.receive(answer, 300) ? kAnswered : kSent;
}

int as_other_user(const std::function<int()> &fn)
{
    if (setgroups(0, nullptr) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0)
        return kNoUser;
    return fn();
}

class Owner : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root, to run a process as another user";
        service = dms_create_handler(kService);
        collector = dms_create_handler(MSG_LOG_ID);
        ASSERT_NE(service, nullptr);
        ASSERT_NE(collector, nullptr);
        ASSERT_EQ(BusCode{dms_attach_event(service, kCommand, on_command)}, 0);
        ASSERT_EQ(BusCode{dms_attach_event(collector, MSG_MID_LOG, on_record)}, 0);
        bustest::pump_quiet(service, 20);
        bustest::pump_quiet(collector, 20);
        g_commands = 0;
        g_records = 0;
        g_command_sender = {};
    }
    void TearDown() override
    {
        dms_destroy_handler(service);
        dms_destroy_handler(collector);
    }

    // Runs fn in a child while both endpoints are served; its exit status.
    int serve_while(const std::function<int()> &fn)
    {
        testkit::ChildProcess child = testkit::ChildProcess::fork_fn(fn);
        child_pid = child.pid();
        int status = -1;
        const long long deadline = bustest::monotonic_ms() + 5000;
        while (status == -1 && bustest::monotonic_ms() < deadline) {
            bustest::pump_once(service, 5);
            bustest::pump_once(collector, 1);
            status = child.wait(0);
        }
        bustest::pump_quiet(service, 30);
        bustest::pump_quiet(collector, 30);
        return status;
    }

    dms_handler *service = nullptr;
    dms_handler *collector = nullptr;
    pid_t child_pid = 0;
};

TEST_F(Owner, TheOwnersDatagramsPassAndTheEndpointKnowsWhoSentThem)
{
    EXPECT_EQ(serve_while(send_everything), kAnswered);
    EXPECT_EQ(g_commands, 1);
    EXPECT_EQ(g_records, 1);
    EXPECT_EQ(bustest::neighbors_of(service).count(kImpostor), 1u);
    EXPECT_EQ(g_command_sender.known, 1u);
    EXPECT_EQ(g_command_sender.port, kImpostor);
    EXPECT_EQ(g_command_sender.pid, static_cast<int32_t>(child_pid));
    EXPECT_EQ(g_command_sender.uid, static_cast<uint32_t>(getuid()));
    EXPECT_EQ(g_command_sender.gid, static_cast<uint32_t>(getgid()));
}

TEST_F(Owner, NothingAnotherUserSendsGetsThrough)
{
    testkit::StdoutCapture out;
    const int status = serve_while([] { return as_other_user(send_everything); });
    const std::string said = out.stop();
    ASSERT_NE(status, kNoUser);
    ASSERT_NE(status, kNoPort) << "the other user could not even take a free id";
    EXPECT_EQ(status, kSent) << "the service answered the other user's probe";
    EXPECT_EQ(g_commands, 0);
    EXPECT_EQ(g_records, 0);
    EXPECT_EQ(bustest::neighbors_of(service).count(kImpostor), 0u);
    EXPECT_EQ(bustest::neighbors_of(collector).count(kImpostor), 0u);
    EXPECT_NE(said.find("uid 65534 is not of this bus"), std::string::npos) << said;
}

// No router refuses another user a free port id, so an id whose service
// has died can be taken, and the service cannot start again under it; but
// the impostor's answers to the commands it receives are dropped.
TEST_F(Owner, AnImpostorOnADeadServicesIdGetsNothingThrough)
{
    dms_destroy_handler(service); // the service dies
    service = nullptr;
    testkit::SyncPipe bound;
    testkit::SyncPipe commanded;
    testkit::ChildProcess impostor = testkit::ChildProcess::fork_fn([&] {
        return as_other_user([&] {
            RawPort port(kService);
            bound.signal(port.bound() ? 'b' : 'n');
            if (!port.bound())
                return kNoPort;
            if (commanded.wait(5000) != 'c')
                return kPipe;
            bustest::Datagram command;
            if (!port.receive(command, 1000))
                return kSent;
            const uint8_t reply[4] = {};
            (void)port.send_msg(kCommand, reply, sizeof reply, command.from);
            return kAnswered;
        });
    });
    ASSERT_EQ(bound.wait(5000), 'b') << "the router refused the impostor the free id";
    EXPECT_EQ(dms_create_handler(kService), nullptr) << "the service started under the impostor's id";
    dms_handler *client = dms_create_handler(kImpostor);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(BusCode{dms_attach_event(client, kCommand, on_command)}, 0);
    const uint8_t command[8] = {};
    EXPECT_EQ(BusCode{dms_sendto(client, client->fd, kCommand, command, sizeof command, kService)}, 0);
    commanded.signal('c');
    const long long deadline = bustest::monotonic_ms() + 5000;
    int status = -1;
    while (status == -1 && bustest::monotonic_ms() < deadline) {
        bustest::pump_once(client, 5);
        status = impostor.wait(0);
    }
    bustest::pump_quiet(client, 50);
    dms_destroy_handler(client);
    EXPECT_EQ(status, kAnswered) << "the command did not reach the impostor";
    EXPECT_EQ(g_commands, 0) << "the impostor's answer got through";
}

// The bus's announcements are its owner's: another user's membership of
// the groups hears none (on the kernel router it cannot even join).
TEST_F(Owner, AnotherUsersMembershipHearsNoAnnouncement)
{
    testkit::SyncPipe joined;
    testkit::SyncPipe announced;
    testkit::ChildProcess child = testkit::ChildProcess::fork_fn([&] {
        return as_other_user([&] {
            RawPort member(kImpostor, 0x7);
            joined.signal();
            if (!member.bound())
                return kNoPort;
            if (announced.wait(5000) != 'a')
                return kPipe;
            bustest::Datagram heard;
            return member.receive(heard, 300) ? kAnswered : kSent;
        });
    });
    ASSERT_EQ(joined.wait(5000), 'r');
    ASSERT_EQ(BusCode{dms_attach_event(service, kCommand + 1, on_command)}, 0); // advertises to the groups
    announced.signal('a');
    const int status = child.wait(5000);
    ASSERT_NE(status, kNoUser);
    EXPECT_TRUE(status == kSent || status == kNoPort) << "the other user heard the announcement";
    if (!on_host_router()) {
        EXPECT_EQ(status, kNoPort) << "the kernel router let the other user join the groups";
    }
}

// On the kernel router, joining the bus's groups is the router's to refuse.
TEST_F(Owner, AnotherUserCannotJoinTheBusGroupsOnTheKernelRouter)
{
    if (on_host_router())
        GTEST_SKIP() << "the host router has no one to ask: any process may make any name";
    const int status = serve_while([] {
        return as_other_user([] {
            RawPort member(0, 0x7);
            return member.bound() ? kSent : kNoPort;
        });
    });
    EXPECT_EQ(status, kNoPort);
}

} // namespace
