// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Arbitrary received bus messages into the receive-side check. The message
// sits in a heap block of exactly the received size, so any read past the
// received bytes is caught.
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "busline/busline.h"
#include "busline/msg/msg_internal.h"
#include "fuzz/fuzz_quiet.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > DMS_MSG_MAX_SIZE)
        return 0; // the endpoint refuses these before the check
    uint8_t *received = static_cast<uint8_t *>(malloc(size ? size : 1));
    memcpy(received, data, size);

    const int rc = dms_msg_sanity_check(reinterpret_cast<dms_msg_hdr *>(received), static_cast<uint32_t>(size));
    if (memcmp(received, data, size) != 0)
        abort(); // the check must leave the message as it came
    if (rc != 0 && rc != -7 && rc != -8 && rc != -9)
        abort();
    if (rc == 0) {
        dms_msg_hdr hdr;
        memcpy(&hdr, received, sizeof hdr);
        if (size != DMS_MSG_LEN(hdr.msg_len) || hdr.magic != DMS_MSG_MAGIC || hdr.version != DMS_MSG_VERSION)
            abort();
        // A sound message is exactly what the packer makes of its contents.
        uint8_t *repacked = static_cast<uint8_t *>(calloc(1, DMS_MSG_MAX_SIZE));
        dms_pack_msg(repacked, hdr.src_id, hdr.mid, received + DMS_MSG_HDR_LEN, hdr.msg_len, hdr.dst_id);
        memcpy(repacked + 6, received + 6, 2); // reserved is never written by the packer
        dms_msg_set_crc(reinterpret_cast<dms_msg_hdr *>(repacked));
        if (memcmp(repacked, received, size) != 0)
            abort();
        free(repacked);
    }
    free(received);
    return 0;
}
