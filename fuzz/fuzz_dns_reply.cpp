// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Feeds arbitrary replies to the answer-section parsers.
//
// Input: one byte of question length, then the reply as received. The
// bounded parser gets an allocation of exactly the reply's size, so ASan
// sees any read past what was received; the exported parsers get the
// zero-filled receive buffer they are specified for.
#include "corekit/dns/dns_internal.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using corekit::dns_detail::answer_addresses;
    if (size < 1)
        return 0;
    const size_t question_len = data[0];
    const size_t len = size - 1;

    uint8_t *exact = static_cast<uint8_t *>(malloc(len ? len : 1));
    memcpy(exact, data + 1, len);
    uint32_t ips[DNS_CACHE_MAX + 1];
    ips[DNS_CACHE_MAX] = 0xDEADBEEF;
    const size_t found = answer_addresses(exact, len, question_len, ips, DNS_CACHE_MAX);
    if (found > DNS_CACHE_MAX || ips[DNS_CACHE_MAX] != 0xDEADBEEF)
        abort();
    free(exact);

    unsigned char *buffer = static_cast<unsigned char *>(calloc(1, DNS_RECV_BUF_LEN));
    memcpy(buffer, data + 1, len < DNS_RECV_BUF_LEN ? len : DNS_RECV_BUF_LEN);
    const int stored = get_muti_ip_addr_from_response_pkt(buffer, static_cast<int>(question_len), ips, DNS_CACHE_MAX);
    if (stored < 0 || stored > DNS_CACHE_MAX || ips[DNS_CACHE_MAX] != 0xDEADBEEF)
        abort();
    const uint32_t first = dns_query_ip(buffer, static_cast<int>(question_len));
    // Both walk the records the same way.
    if (first != (stored > 0 ? ips[0] : 0))
        abort();
    free(buffer);
    return 0;
}
