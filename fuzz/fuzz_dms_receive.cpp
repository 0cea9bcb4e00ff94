// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Feeds arbitrary datagrams to an endpoint through the host router and lets
// dms_receive check and dispatch them, discovery callbacks included.
//
// Input: one mode byte, then the bus message as sent. Mode bit 0 rewrites
// msg_len to match the message, bit 1 then stamps a correct CRC, so that
// mutations reach the dispatch and the discovery parsers and not only the
// checks in front of them.
#include <fcntl.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "busline/busline.h"
#include "busline/transport/transport_internal.h"

namespace {

dms_handler *g_endpoint = nullptr;
int g_sender = -1;
uint32_t g_endpoint_id = 0;
uint32_t g_sender_id = 0;

// Inputs up to a 64 KiB datagram, far beyond the largest bus message, so
// that the receive guard on overlong datagrams is fuzzed too.
constexpr size_t kMaxInput = 65536;

// Message buffer with the transport's header room in front and alignment
// room behind.
struct alignas(8) Wire {
    uint8_t room[DMS_NL_HDR_LEN];
    uint8_t msg[kMaxInput + 64];
} g_wire;

volatile uint32_t g_sink;

int read_payload(dms_handler *, void *data, uint32_t len, uint32_t)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < len; i++)
        sum += bytes[i];
    g_sink = sum;
    return 0;
}

int forward_payload(dms_handler *h, void *data, uint32_t len, uint32_t)
{
    // Callbacks may send; the fuzz input travels on to the own local mid.
    dms_send(h, 30000, data, len);
    return 0;
}

void drain_sender()
{
    uint32_t len = 0, from = 0;
    static Wire scratch;
    while (g_network_module.receive(g_sender, scratch.msg, DMS_MSG_MAX_SIZE, &len, &from) == 0) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    busline::use_host_router();
    // A bus of our own when allowed; otherwise ids unlikely to meet anyone.
    const bool private_bus = unshare(CLONE_NEWNET) == 0;
    const uint32_t base = private_bus ? 1000u : 0x20000000u + (static_cast<uint32_t>(getpid()) & 0xfffffu) * 4u;
    g_endpoint_id = base;
    g_sender_id = base + 1;

    // The library reports every refused datagram; keep the fuzzer fast
    // unless BUSLINE_FUZZ_VERBOSE asks to see the lines.
    int devnull = getenv("BUSLINE_FUZZ_VERBOSE") ? -1 : open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
        dup2(devnull, STDOUT_FILENO);
        close(devnull);
    }

    g_endpoint = dms_create_handler(g_endpoint_id);
    if (!g_endpoint)
        abort();
    dms_attach_event(g_endpoint, 40, read_payload);
    dms_attach_event(g_endpoint, 100, forward_payload);
    dms_attach_event(g_endpoint, 30000, read_payload);

    g_sender = g_network_module.init();
    if (g_sender < 0 || g_network_module.set_nonblocking(g_sender) != 0 ||
        g_network_module.bind(g_sender, g_sender_id, 0) != 0)
        abort();
    while (dms_receive(g_endpoint) != -6) {
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    data++;
    size--;
    if (size > kMaxInput)
        size = kMaxInput;

    memset(&g_wire, 0, sizeof g_wire);
    memcpy(g_wire.msg, data, size);
    auto *hdr = reinterpret_cast<dms_msg_hdr *>(g_wire.msg);
    const bool whole_message = size >= DMS_MSG_LEN(0) && size <= DMS_MSG_MAX_SIZE;
    if ((mode & 1) && whole_message) {
        hdr->msg_len = static_cast<uint16_t>(size - DMS_MSG_LEN(0));
        if (mode & 2)
            dms_msg_set_crc(hdr);
    }
    g_network_module.send(g_sender, g_wire.msg, static_cast<uint32_t>(size), g_endpoint_id, 0, g_sender_id);

    // Everything queued, including copies the callbacks sent to themselves.
    for (int i = 0; i < 64 && dms_receive(g_endpoint) != -6; i++) {
    }
    drain_sender();
    return 0;
}
