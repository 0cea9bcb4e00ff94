// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Query packets: header, question, one sendto to port 53.
#include "corekit/dns/dns_internal.h"

#include "corekit/inet/inet_internal.h"

#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corekit::dns_detail {

namespace {

// Builds a recursive address query and sends it as one UDP datagram. open_query_socket creates the
// socket and passes it to send_query, which encodes the question, draws a transaction ID and
// reports it so that replies can be matched. The two exported functions use the same path but
// discard the ID.
constexpr uint16_t kFlagsRecursionDesired = 0x0100;
constexpr uint32_t kIdModulus = 60000;

// Shared by every packet of the process; the first one carries 3.
uint16_t g_dns_query_id = 2;
// Needed because begin_attempt sends with the resolver's locks released.
pthread_mutex_t g_id_lock = PTHREAD_MUTEX_INITIALIZER;

uint16_t next_query_id()
{
    corekit::MutexLock lock(&g_id_lock);
    // IDs stay within 0 to 59999; after 59999 comes 0.
    g_dns_query_id = static_cast<uint16_t>((g_dns_query_id + 1u) % kIdModulus);
    return g_dns_query_id;
}

void put_u16(uint8_t *at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

} // namespace

int send_query(const char *name, uint32_t server, int fd, uint16_t *id)
{
    if (!name || name[0] == '\0' || server == 0 || fd < 0)
        return -1;
    uint8_t question[kQuestionBufLen];
    // Encoding comes before the ID is drawn, so a malformed name uses none up.
    const int question_len = encode_question(name, question);
    if (question_len < 0)
        return -1;

    uint8_t packet[kPacketBufLen];
    // Only the header needs clearing, as packet_len ends with the question: a 10-byte question
    // makes a 22-byte packet.
    memset(packet, 0, kHeaderLen);
    const uint16_t packet_id = next_query_id();
    put_u16(packet, packet_id);
    put_u16(packet + 2, kFlagsRecursionDesired);
    put_u16(packet + 4, 1); // QDCOUNT; the other counts stay 0
    memcpy(packet + kHeaderLen, question, static_cast<size_t>(question_len));
    const size_t packet_len = kHeaderLen + static_cast<size_t>(question_len);

    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    to.sin_addr.s_addr = server;
    const ssize_t sent = sendto(fd, packet, packet_len, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    // A short count is treated like an error, and *id is left unset.
    if (sent != static_cast<ssize_t>(packet_len))
        return -1;
    if (id)
        *id = packet_id;
    return 0;
}

int open_query_socket(const char *name, uint32_t server, int *fd, uint16_t *id)
{
    if (!name || name[0] == '\0' || server == 0 || !fd)
        return -1;
    // Non-blocking and close-on-exec from the start: no further calls.
    // The loop watches it: never descriptor 0.
    const int sock = corekit::inet_detail::watchable_descriptor(
        socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (sock < 0)
        return -1;
    // *fd is written only on success. send_packets relies on that: its descriptor stays -1, so the
    // next server gets a fresh socket.
    if (send_query(name, server, sock, id) != 0) {
        close(sock);
        return -1;
    }
    *fd = sock;
    return 0;
}

} // namespace corekit::dns_detail

extern "C" int send_dns_query_packet(const char *name, uint32_t server, int fd)
{
    return corekit::dns_detail::send_query(name, server, fd, nullptr);
}

extern "C" int dns_query_async(const char *name, uint32_t server, int *fd)
{
    return corekit::dns_detail::open_query_socket(name, server, fd, nullptr);
}
