// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The answer section of a reply: IPv4 addresses of its type-A records.
#include "corekit/dns/dns_internal.h"

namespace corekit::dns_detail {

namespace {

constexpr size_t kAncountOffset = 6;
constexpr uint16_t kAddressLen = 4;

} // namespace

size_t answer_addresses(const uint8_t *reply, size_t len, size_t question_len, uint32_t *ips, size_t capacity)
{
    if (!reply || capacity == 0)
        return 0;
    Reader header(reply, len);
    header.skip(kAncountOffset);
    const uint16_t answers = header.u16();
    if (!header.ok() || answers == 0)
        return 0;

    Reader records(reply, len);
    records.skip(kHeaderLen + question_len);
    size_t found = 0;
    for (uint16_t i = 0; i < answers && found < capacity; ++i) {
        records.skip_name();
        const uint16_t type = records.u16();
        records.skip(2 + 4); // CLASS and TTL are not examined
        const uint16_t rdlength = records.u16();
        const size_t rdata_at = records.pos();
        records.skip(rdlength);
        // A record cut off by the end of the reply ends the walk.
        if (!records.ok())
            break;
        // An A record too short to hold an address has none to give.
        if (type == kTypeA && rdlength >= kAddressLen) {
            Reader rdata(reply + rdata_at, rdlength);
            ips[found++] = rdata.raw32();
        }
    }
    return found;
}

} // namespace corekit::dns_detail

namespace {

// The exported forms take no length: they are bounded by the receive
// buffer the resolver hands them, which is DNS_RECV_BUF_LEN bytes. A
// negative question length puts the records past that end.
size_t question_length_of(int question_len)
{
    return question_len < 0 ? DNS_RECV_BUF_LEN : static_cast<size_t>(question_len);
}

} // namespace

using namespace corekit::dns_detail;

extern "C" uint32_t dns_query_ip(const unsigned char *reply, int question_len)
{
    uint32_t ip = 0;
    answer_addresses(reply, DNS_RECV_BUF_LEN, question_length_of(question_len), &ip, 1);
    return ip;
}

extern "C" int get_muti_ip_addr_from_response_pkt(const unsigned char *reply, int question_len, uint32_t *ips,
                                                  int capacity)
{
    if (!ips || capacity <= 0)
        return 0;
    return static_cast<int>(answer_addresses(reply, DNS_RECV_BUF_LEN, question_length_of(question_len), ips,
                                             static_cast<size_t>(capacity)));
}
