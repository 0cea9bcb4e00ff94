// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Arbitrary bytes into the UTF-8/GB2312 detectors and utf8_truncate. Each
// probe sees a heap block of exactly the bytes it is told about.
//
// Input: two bytes of truncation limit (low first), then the text.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "corekit/charset/charset.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const unsigned int max_len = data[0] | data[1] << 8;
    data += 2;
    size -= 2;
    const int len = static_cast<int>(size);

    char *text = static_cast<char *>(malloc(size ? size : 1));
    memcpy(text, data, size);
    fuzz_check(isUTF8Bytes(text, len) <= 1);
    fuzz_check(isGB2312Bytes(text, len) <= 1);
    for (int pos = 0; pos < len; pos++) {
        const int utf8 = isUTF8Byte(text + pos, len - 1 - pos);
        fuzz_check(utf8 >= 0 && utf8 <= 3 && utf8 <= len - pos);
        const int gb = isGB2312Byte(text + pos, len - 1 - pos);
        fuzz_check(gb == 0 || (gb == 2 && pos + 2 <= len));
    }
    free(text);

    // Zero-terminated copy for utf8_truncate: it may only shorten.
    char *str = static_cast<char *>(malloc(size + 1));
    memcpy(str, data, size);
    str[size] = '\0';
    const size_t before = strlen(str);
    const unsigned int after = utf8_truncate(str, max_len);
    fuzz_check(after == strlen(str) && after <= before && (after <= max_len || before <= max_len));
    fuzz_check(memcmp(str, data, after) == 0);
    free(str);
    return 0;
}
