// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Arbitrary schedule texts into the parser, then the check on what it made.
// The text sits in a heap block of exactly the size the parser reads, so a
// read past any field's end or past the text is caught.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "corekit/schedule/schedule.h"
#include "fuzz/fuzz_quiet.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // Short inputs repeat to fill the text, so unterminated fields and
    // quotes at field ends come up often.
    char *text = static_cast<char *>(malloc(ARMING_SCHEDULE_TEXT_SIZE));
    for (size_t i = 0; i < ARMING_SCHEDULE_TEXT_SIZE; ++i)
        text[i] = static_cast<char>(data[i % size]);

    arming_schedule_t sched;
    if (transform_arming_schedule(text, &sched) == 0)
        check_arming_schedule(&sched);
    free(text);
    return 0;
}
