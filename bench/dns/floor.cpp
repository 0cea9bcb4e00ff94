// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The floor of the resolver's rules: every attempt has a socket of its own
// (socket, sendto, close), where c-ares sends on a socket it connected once.
// Both send a query-sized datagram to a sink on loopback that never reads
// (a full queue drops datagrams; the sends still succeed).
#include "bench/dns/bench.h"

#include "bench/bench_cpu.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

namespace {

constexpr size_t kQueryBytes = 40; // header and a question of a bench name

} // namespace

Floor measure_floor(int sends)
{
    Floor floor;
    const int sink = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t addr_len = sizeof addr;
    if (sink < 0 || bind(sink, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        getsockname(sink, reinterpret_cast<sockaddr *>(&addr), &addr_len) != 0)
        return floor;
    const uint8_t packet[kQueryBytes] = {0, 3, 1, 0, 0, 1};
    const auto *to = reinterpret_cast<const sockaddr *>(&addr);

    double start = thread_cpu_s();
    for (int i = 0; i < sends; ++i) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        (void)sendto(fd, packet, sizeof packet, 0, to, sizeof addr);
        close(fd);
    }
    floor.own_socket_us = (thread_cpu_s() - start) / sends * 1e6;

    const int connected = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    (void)connect(connected, to, sizeof addr);
    start = thread_cpu_s();
    for (int i = 0; i < sends; ++i)
        (void)send(connected, packet, sizeof packet, 0);
    floor.connected_send_us = (thread_cpu_s() - start) / sends * 1e6;
    close(connected);
    close(sink);
    return floor;
}

} // namespace bench
