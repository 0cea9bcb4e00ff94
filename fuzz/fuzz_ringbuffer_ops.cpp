// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Sequences of ring-buffer operations from the fuzzer's input, run on the
// real ring and on its reference model side by side (the harness of the
// model test): any disagreement, and under ASan any access outside a block,
// stops the run.
#include <stdio.h>
#include <stdlib.h>

#include "tests/corekit/ringbuffer_model_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ringmodel::Harness harness(0x0F022);
    const std::string failure = harness.run(data, size);
    if (!failure.empty()) {
        fprintf(stderr, "ring buffer and model disagree: %s\n", failure.c_str());
        abort();
    }
    return 0;
}
