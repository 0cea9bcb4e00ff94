// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// IPv4 address and mask checks for static network settings.
#include "corekit/netcheck/netcheck.h"

#include <arpa/inet.h>

namespace {

constexpr int kMinMtu = 576;
constexpr int kMaxMtu = 1500;

unsigned first_octet(uint32_t addr)
{
    return ntohl(addr) >> 24;
}

// The address with the host part of its class cleared (classes A to C).
uint32_t classful_network(uint32_t host_order_addr, char address_class)
{
    switch (address_class) {
    case 'A':
        return host_order_addr & 0xFF000000u;
    case 'B':
        return host_order_addr & 0xFFFF0000u;
    default:
        return host_order_addr & 0xFFFFFF00u;
    }
}

bool usable_unicast(uint32_t addr)
{
    return valid_ip_addr(addr) && !is_multi_ip(addr);
}

} // namespace

extern "C" char ip_network_id(uint32_t addr)
{
    unsigned octet = first_octet(addr);
    if (octet < 128)
        return 'A';
    if (octet < 192)
        return 'B';
    if (octet < 224)
        return 'C';
    if (octet < 240)
        return 'D';
    return 'E';
}

extern "C" int valid_ip_addr(uint32_t addr)
{
    unsigned octet = first_octet(addr);
    return octet != 0 && octet != 127 && octet < 240;
}

extern "C" int is_multi_ip(uint32_t addr)
{
    unsigned octet = first_octet(addr);
    return octet >= 224 && octet <= 239;
}

extern "C" int valid_mask(uint32_t mask)
{
    uint32_t host_bits = ~ntohl(mask);
    // Contiguous means the host bits are a run of ones from bit 0 up.
    return mask != 0 && (host_bits & (host_bits + 1)) == 0;
}

extern "C" int valid_ip_mask_pair(uint32_t addr, uint32_t mask)
{
    if (!usable_unicast(addr))
        return 0;
    uint32_t a = ntohl(addr);
    uint32_t m = ntohl(mask);
    uint32_t network_part = a & m;
    uint32_t host_part = a & ~m;
    if (network_part == 0 || network_part == m)
        return 0;
    if (host_part == 0 || host_part == ~m)
        return 0;
    // Decides only for masks that are not contiguous.
    return classful_network(a, ip_network_id(addr)) < m;
}

extern "C" int check_valid_param(int mtu, uint32_t addr, uint32_t mask, uint32_t gateway)
{
    if (mtu < kMinMtu || mtu > kMaxMtu)
        return -1;
    if (!usable_unicast(addr))
        return -1;
    if (!valid_mask(mask))
        return -1;
    if (!valid_ip_mask_pair(addr, mask))
        return -1;
    if (gateway == 0)
        return 0;
    return usable_unicast(gateway) ? 0 : -1;
}
