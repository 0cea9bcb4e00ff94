// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Arbitrary texts into the host name check, compared with a straightforward
// scanf-based statement of the same rules. The text sits in a heap block of
// exactly its length plus the terminator, so any read past it is caught.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "corekit/netcheck/netcheck.h"

namespace {

int reference_valid_domain(const char *text)
{
    size_t length = strlen(text);
    if (length > 255)
        return 0;
    char run[255], rest[255];
    if (sscanf(text, "%254[A-Za-z0-9_.-]%254s", run, rest) != 1)
        return 0;
    for (size_t offset = 0; offset < length;) {
        char label[255], after[255];
        if (sscanf(text + offset, "%254[^.]%254s", label, after) < 1)
            return 0;
        size_t label_length = strlen(label);
        if (label_length == 0 || label_length > 63 || offset + label_length + 1 == length)
            return 0;
        offset += label_length + 1;
    }
    return 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char *text = static_cast<char *>(malloc(size + 1));
    memcpy(text, data, size);
    text[size] = '\0';
    const int result = valid_domain(text);
    if (result != reference_valid_domain(text))
        abort();
    if (memcmp(text, data, size) != 0)
        abort(); // the check must leave the text as it came
    free(text);
    return 0;
}
