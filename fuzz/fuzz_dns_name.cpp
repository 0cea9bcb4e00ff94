// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Feeds arbitrary names to the question encoder and checks every question
// it accepts: labels of 1 to 63 bytes without dots, the host part's text
// back when read, a length that dns_query_field_length agrees with, and no
// byte written past the question buffer.
#include "corekit/dns/dns_internal.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace corekit::dns_detail;
    char *name = static_cast<char *>(malloc(size + 1));
    memcpy(name, data, size);
    name[size] = '\0';
    uint8_t *question = static_cast<uint8_t *>(malloc(kQuestionBufLen));

    const int length = encode_question(name, question);
    if (length < 0) {
        free(question);
        free(name);
        return 0;
    }
    if (static_cast<size_t>(length) > kQuestionBufLen || length != dns_query_field_length(name))
        abort();

    // Read the labels back: they spell the host part without its trailing dot.
    const size_t host = host_length(name);
    size_t at = 0;
    size_t text = 0;
    while (question[at] != 0) {
        const size_t label = question[at++];
        if (label > 63 || at + label > static_cast<size_t>(length) - 5)
            abort();
        if (text != 0 && name[text++] != '.')
            abort();
        if (memchr(question + at, '.', label) || memcmp(question + at, name + text, label) != 0)
            abort();
        at += label;
        text += label;
    }
    if (text != host || at + 5 != static_cast<size_t>(length))
        abort();
    free(question);
    free(name);
    return 0;
}
