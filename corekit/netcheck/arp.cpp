// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// ARP conflict probe: one broadcast request, then a wait for a reply from the
// probed address until a deadline. The deadline, not a budget spent per frame,
// bounds the wait, so a flood of unrelated frames costs only the time it takes
// and cannot end the probe before a real answer arrives.
#include "corekit/netcheck/netcheck.h"

#include "corekit/clock/clock.h"
#include "corekit/sock/sock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kInUse = 0;
constexpr int kNoConflict = 1;
constexpr int kFailed = -1;

constexpr uint16_t kEtherTypeArp = 0x0806;
constexpr uint16_t kEtherTypeIpv4 = 0x0800;
constexpr uint16_t kHardwareEthernet = 1;
constexpr uint16_t kOpRequest = 1;
constexpr uint16_t kOpReply = 2;
constexpr size_t kMacLength = 6;
constexpr size_t kIpv4Length = 4;
// Everything up to the target protocol address; shorter frames are no answer.
constexpr ssize_t kMinAnswerLength = 42;
// The device name travels in the 14 data bytes of a generic socket address;
// 13 keep it terminated.
constexpr size_t kMaxIfNameUsed = 13;

// One Ethernet frame carrying an ARP packet, padded to the 60-byte minimum.
// Multi-byte fields in network byte order; addresses as byte arrays because
// they sit unaligned.
struct ArpFrame {
    uint8_t destination[kMacLength];
    uint8_t source[kMacLength];
    uint16_t ether_type;
    uint16_t hardware_type;
    uint16_t protocol_type;
    uint8_t hardware_length;
    uint8_t protocol_length;
    uint16_t operation;
    uint8_t sender_mac[kMacLength];
    uint8_t sender_ip[kIpv4Length];
    uint8_t target_mac[kMacLength];
    uint8_t target_ip[kIpv4Length];
    uint8_t padding[18];
} __attribute__((packed));
static_assert(sizeof(ArpFrame) == 60, "an ARP request fills the minimum Ethernet frame");
static_assert(offsetof(ArpFrame, target_ip) + kIpv4Length == kMinAnswerLength, "answer length");

// Closes the probe's socket on every way out.
class SocketGuard {
public:
    explicit SocketGuard(int fd) : fd_(fd) {}
    ~SocketGuard()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    SocketGuard(const SocketGuard &) = delete;
    SocketGuard &operator=(const SocketGuard &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

ArpFrame build_request(uint32_t probed_addr, uint32_t own_addr, const unsigned char *own_mac)
{
    ArpFrame frame{};
    memset(frame.destination, 0xFF, kMacLength);
    memcpy(frame.source, own_mac, kMacLength);
    frame.ether_type = htons(kEtherTypeArp);
    frame.hardware_type = htons(kHardwareEthernet);
    frame.protocol_type = htons(kEtherTypeIpv4);
    frame.hardware_length = kMacLength;
    frame.protocol_length = kIpv4Length;
    frame.operation = htons(kOpRequest);
    memcpy(frame.sender_mac, own_mac, kMacLength);
    memcpy(frame.sender_ip, &own_addr, kIpv4Length);
    memcpy(frame.target_ip, &probed_addr, kIpv4Length);
    return frame;
}

bool send_request(int fd, const ArpFrame &frame, const char *ifname)
{
    sockaddr device{};
    memcpy(device.sa_data, ifname, strnlen(ifname, kMaxIfNameUsed));
    return sendto(fd, &frame, sizeof frame, 0, &device, sizeof device) >= 0;
}

bool is_answer(const ArpFrame &frame, ssize_t length, uint32_t probed_addr)
{
    return length >= kMinAnswerLength && ntohs(frame.operation) == kOpReply &&
           memcmp(frame.sender_ip, &probed_addr, kIpv4Length) == 0;
}

// Milliseconds left until deadline_us, rounded up so that a poll never ends
// before the deadline; 0 once it has passed.
int ms_until(uint64_t deadline_us)
{
    const uint64_t now_us = ostk_get_us();
    if (now_us >= deadline_us)
        return 0;
    const uint64_t left_ms = (deadline_us - now_us + 999) / 1000;
    return left_ms > INT_MAX ? INT_MAX : static_cast<int>(left_ms);
}

// Polls for input until the deadline; interruptions and memory shortage poll
// again with what is left. Returns poll's result, or -1 for any other failure.
int poll_input(int fd, uint64_t deadline_us)
{
    for (;;) {
        pollfd watched{fd, POLLIN, 0};
        int ready = poll(&watched, 1, ms_until(deadline_us));
        if (ready >= 0)
            return ready;
        if (errno != EINTR && errno != ENOMEM)
            return -1;
    }
}

ssize_t read_frame(int fd, ArpFrame *frame)
{
    for (;;) {
        ssize_t got = read(fd, frame, sizeof *frame);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

// A time-out of 0 still polls once, for an answer already queued.
int wait_for_answer(int fd, uint32_t probed_addr, const unsigned char *owner_mac, unsigned int timeout_ms)
{
    const uint64_t deadline_us = ostk_get_us() + uint64_t{timeout_ms} * 1000;
    for (;;) {
        int ready = poll_input(fd, deadline_us);
        if (ready < 0)
            return kFailed;
        if (ready > 0) {
            ArpFrame frame{};
            ssize_t got = read_frame(fd, &frame);
            if (got < 0)
                return kFailed;
            if (is_answer(frame, got, probed_addr)) {
                bool from_owner = owner_mac && memcmp(frame.sender_mac, owner_mac, kMacLength) == 0;
                return from_owner ? kNoConflict : kInUse;
            }
        }
        if (ostk_get_us() >= deadline_us)
            return kNoConflict;
    }
}

} // namespace

extern "C" int arpping(uint32_t probed_addr, const unsigned char *owner_mac, uint32_t own_addr,
                       const unsigned char *own_mac, const char *ifname, unsigned int timeout_ms)
{
    if (own_mac == nullptr || ifname == nullptr)
        return kFailed;
    // The device-addressed form: frames are sent by interface name.
    SocketGuard sock(socket(AF_PACKET, SOCK_PACKET, htons(kEtherTypeArp)));
    if (sock.fd() < 0)
        return kFailed;

    // A probe that could not ask, or could not listen, knows nothing: that is
    // a failure, never "address free".
    if (sock_broad_cast(sock.fd()) < 0)
        return kFailed;
    if (!send_request(sock.fd(), build_request(probed_addr, own_addr, own_mac), ifname))
        return kFailed;
    return wait_for_answer(sock.fd(), probed_addr, owner_mac, timeout_ms);
}
