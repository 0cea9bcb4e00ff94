// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Arbitrary text into the MAC and hexadecimal parsers, each on a
// zero-terminated heap copy of exactly the text; what parses must print
// back to the same bytes.
//
// Input: one byte of output length for hex_str_to_bytes, then the text.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "corekit/datautil/datautil.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned int n = data[0];
    data += 1;
    size -= 1;
    char *text = static_cast<char *>(malloc(size + 1));
    memcpy(text, data, size);
    text[size] = '\0';

    unsigned char mac[6];
    if (mac_to_hex(text, mac) == 0) {
        char printed[18];
        fuzz_check(hex_to_mac(printed, sizeof printed, mac) == 0);
        unsigned char again[6];
        fuzz_check(mac_to_hex(printed, again) == 0 && memcmp(mac, again, 6) == 0);
    }

    unsigned char *bytes = static_cast<unsigned char *>(malloc(n ? n : 1));
    if (hex_str_to_bytes(bytes, text, n) == 0) {
        char *printed = static_cast<char *>(malloc(2 * n + 1));
        fuzz_check(bytes_to_hex_str(bytes, n, printed, 2 * n + 1) == 0);
        fuzz_check(strncasecmp(printed, text, 2 * n) == 0);
        free(printed);
    }
    free(bytes);
    free(text);
    return 0;
}
