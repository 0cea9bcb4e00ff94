// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The resolver's exported entry, field by field, on the ABI being built.
#include "corekit/dns/dns.h"

#include "tests/fixtures/layout_table.h"

namespace {

#ifndef CK_NO_EXPECTED_LAYOUT
// clang-format off
TEST(DnsLayout, QueryEntry)
{
    testkit::expect_layout(CK_LAYOUT_RECORD(dns_query_entry, CK_ABI(268, 304), CK_ABI(4, 8)), {
        CK_LAYOUT_FIELD(dns_query_entry, node, 0, CK_ABI(8, 16)),
        CK_LAYOUT_FIELD(dns_query_entry, fd, CK_ABI(8, 16), 4),
        CK_LAYOUT_FIELD(dns_query_entry, sock_id, CK_ABI(12, 20), 4),
        CK_LAYOUT_FIELD(dns_query_entry, timer_id, CK_ABI(16, 24), 4),
        CK_LAYOUT_FIELD(dns_query_entry, pending, CK_ABI(20, 28), 1),
        CK_LAYOUT_FIELD(dns_query_entry, name, CK_ABI(21, 29), 128),
        CK_LAYOUT_FIELD(dns_query_entry, field_length, CK_ABI(152, 160), 4),
        CK_LAYOUT_FIELD(dns_query_entry, update_time, CK_ABI(156, 164), 4),
        CK_LAYOUT_FIELD(dns_query_entry, countdown, CK_ABI(160, 168), 4),
        CK_LAYOUT_FIELD(dns_query_entry, index, CK_ABI(164, 172), 4),
        CK_LAYOUT_FIELD(dns_query_entry, count, CK_ABI(168, 176), 4),
        CK_LAYOUT_FIELD(dns_query_entry, ip, CK_ABI(172, 180), 32),
        CK_LAYOUT_FIELD(dns_query_entry, ok_cb, CK_ABI(204, 216), CK_ABI(4, 8)),
        CK_LAYOUT_FIELD(dns_query_entry, fail_cb, CK_ABI(208, 224), CK_ABI(4, 8)),
        CK_LAYOUT_FIELD(dns_query_entry, arg, CK_ABI(212, 232), CK_ABI(4, 8)),
        CK_LAYOUT_FIELD(dns_query_entry, sent_server, CK_ABI(216, 240), 20),
        CK_LAYOUT_FIELD(dns_query_entry, sent_id, CK_ABI(236, 260), 10),
        CK_LAYOUT_FIELD(dns_query_entry, sent_answered, CK_ABI(246, 270), 5),
        CK_LAYOUT_FIELD(dns_query_entry, sent_count, CK_ABI(251, 275), 1),
        CK_LAYOUT_FIELD(dns_query_entry, hash_node, CK_ABI(252, 280), CK_ABI(8, 16)),
        CK_LAYOUT_FIELD(dns_query_entry, name_hash, CK_ABI(260, 296), 4),
        CK_LAYOUT_FIELD(dns_query_entry, name_len, CK_ABI(264, 300), 4),
    });
}
// clang-format on
#endif

} // namespace
