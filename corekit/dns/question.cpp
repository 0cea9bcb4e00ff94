// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The question section: the host part of a name in DNS label form, then
// QTYPE A and QCLASS IN.
#include "corekit/dns/dns_internal.h"

#include <string.h>

namespace corekit::dns_detail {

namespace {

constexpr size_t kLabelMax = 63;
// QNAME's terminating zero byte, QTYPE and QCLASS.
constexpr size_t kQuestionTail = 5;
// The first label's length byte and the tail: a host of c characters takes
// c + 6 bytes.
constexpr size_t kQuestionOverhead = 1 + kQuestionTail;

} // namespace

size_t host_length(const char *name)
{
    const char *slash = strchr(name, '/');
    size_t length = slash ? static_cast<size_t>(slash - name) : strlen(name);
    // "host." is the fully qualified form of "host".
    if (length > 0 && name[length - 1] == '.')
        --length;
    return length;
}

// One pass: a length byte is reserved in front of each label and filled in
// when the label ends, so character i of the host lands at out[i + 1].
int encode_question(const char *name, uint8_t *out)
{
    const size_t length = host_length(name);
    if (length == 0 || length > DNS_HOST_MAX)
        return -1;

    size_t length_byte = 0;
    size_t label = 0;
    for (size_t i = 0; i < length; ++i) {
        if (name[i] != '.') {
            if (++label > kLabelMax)
                return -1;
            out[i + 1] = static_cast<uint8_t>(name[i]);
            continue;
        }
        if (label == 0)
            return -1;
        out[length_byte] = static_cast<uint8_t>(label);
        length_byte = i + 1;
        label = 0;
    }
    if (label == 0)
        return -1;
    out[length_byte] = static_cast<uint8_t>(label);

    uint8_t *tail = out + length + 1;
    const uint8_t fixed[kQuestionTail] = {0, 0, kTypeA, 0, kClassIn};
    memcpy(tail, fixed, sizeof fixed);
    return static_cast<int>(length + kQuestionOverhead);
}

} // namespace corekit::dns_detail

extern "C" int dns_query_field_length(const char *name)
{
    if (!name || name[0] == '\0')
        return 0;
    using namespace corekit::dns_detail;
    return static_cast<int>(host_length(name) + kQuestionOverhead);
}
