// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Building, stamping and verifying bus messages in the caller's buffer.
#include <stddef.h>
#include <string.h>

#include "busline/msg/msg_internal.h"

namespace {

uint8_t *trailer_of(void *msg, uint16_t msg_len)
{
    return static_cast<uint8_t *>(msg) + DMS_MSG_HDR_LEN + msg_len;
}

} // namespace

extern "C" int dms_msg_build_header(dms_msg_hdr *hdr, uint32_t src_id, uint32_t dst_id, uint32_t mid, uint16_t msg_len)
{
    if (hdr == nullptr)
        return DMS_ERR_PARAM;
    hdr->magic = DMS_MSG_MAGIC;
    hdr->version = DMS_MSG_VERSION;
    hdr->src_id = src_id;
    hdr->dst_id = dst_id;
    hdr->mid = static_cast<uint16_t>(mid);
    hdr->msg_len = msg_len;
    return 0;
}

extern "C" int dms_msg_set_crc(dms_msg_hdr *hdr)
{
    if (hdr == nullptr) {
        DMS_PRINT("message unprepared for calculate crc\n");
        return DMS_ERR_PARAM;
    }
    const uint32_t crc = busline::msg_crc(hdr, hdr->msg_len);
    // The trailer follows the payload unaligned.
    memcpy(trailer_of(hdr, hdr->msg_len), &crc, sizeof crc);
    return 0;
}

extern "C" int dms_msg_sanity_check(dms_msg_hdr *hdr, uint32_t recv_len)
{
    if (hdr == nullptr)
        return DMS_ERR_PARAM;
    // Look at the header through a copy: a datagram shorter than a header is
    // judged as if the missing bytes were zero and is never read past.
    dms_msg_hdr head = {};
    memcpy(&head, hdr, recv_len < sizeof head ? recv_len : sizeof head);

    if (head.magic != DMS_MSG_MAGIC) {
        DMS_PRINT("receive message with wrong magic number\n");
        return DMS_ERR_FORMAT;
    }
    if (head.version != DMS_MSG_VERSION) {
        DMS_PRINT("receive message with wrong dms version\n");
        return DMS_ERR_FORMAT;
    }
    if (recv_len != DMS_MSG_LEN(head.msg_len)) {
        DMS_PRINT("receive message with wrong length\n");
        DMS_PRINT("hdr->msg_len[%u]; DMS_MSG_LEN(hdr->msg_len)[%u];recv_msg_len[%u]\n",
                  static_cast<unsigned>(head.msg_len), static_cast<unsigned>(DMS_MSG_LEN(head.msg_len)),
                  static_cast<unsigned>(recv_len));
        return DMS_ERR_TOO_LONG;
    }
    // The trailer takes part in its own CRC as zeros; computing it that way
    // leaves the received message untouched.
    uint32_t stored = 0;
    memcpy(&stored, trailer_of(hdr, head.msg_len), sizeof stored);
    if (busline::msg_crc(hdr, head.msg_len) != stored) {
        DMS_PRINT("receive message with wrong CRC\n");
        return DMS_ERR_CRC;
    }
    return 0;
}

extern "C" int dms_pack_msg(void *buf, uint32_t src_id, uint32_t mid, const void *data, uint32_t mlen, uint32_t dst_id)
{
    if (mlen > DMS_MSG_MAX_DATA || buf == nullptr) {
        DMS_PRINT("params sanity check failed\n");
        return DMS_ERR_PARAM;
    }
    const uint16_t payload_len = data != nullptr ? static_cast<uint16_t>(mlen) : 0;
    dms_msg_hdr *hdr = static_cast<dms_msg_hdr *>(buf);

    const bool same_message = hdr->magic == DMS_MSG_MAGIC && hdr->version == DMS_MSG_VERSION &&
                              hdr->mid == static_cast<uint16_t>(mid) && hdr->msg_len == payload_len &&
                              hdr->src_id == src_id;
    if (same_message) {
        hdr->dst_id = dst_id;
    } else {
        const int rc = dms_msg_build_header(hdr, src_id, dst_id, mid, payload_len);
        if (rc < 0)
            return rc;
        if (payload_len != 0)
            memcpy(static_cast<uint8_t *>(buf) + DMS_MSG_HDR_LEN, data, payload_len);
    }
    const int rc = dms_msg_set_crc(hdr);
    return rc < 0 ? rc : 0;
}

namespace {

// Bytes the CRC covers behind dst_id: mid, msg_len, payload and the trailer
// (as zeros).
constexpr uint32_t kBehindDstBase = DMS_MSG_LEN(0) - offsetof(dms_msg_hdr, dst_id) - sizeof(uint32_t);

} // namespace

uint32_t busline::msg_readdress_shift(uint16_t msg_len)
{
    return crc_zero_shift(kBehindDstBase + msg_len);
}

void busline::msg_readdress(void *msg, uint32_t dst_id, uint32_t shift)
{
    dms_msg_hdr *hdr = static_cast<dms_msg_hdr *>(msg);
    const uint32_t delta = hdr->dst_id ^ dst_id;
    hdr->dst_id = dst_id;
    // The CRC of the message with only the changed bits set, from a zero
    // register (the bytes in front of dst_id leave it zero), in the order the
    // bytes travel.
    const uint32_t change = crc_apply_shift(crc_update(0, &delta, sizeof delta), shift);
    uint8_t *trailer = trailer_of(msg, hdr->msg_len);
    uint32_t crc;
    memcpy(&crc, trailer, sizeof crc);
    crc ^= change;
    memcpy(trailer, &crc, sizeof crc);
}
