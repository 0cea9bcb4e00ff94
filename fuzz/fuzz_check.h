/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// Ends a fuzz run when a property the target checks does not hold, so
// libFuzzer reports the input.
#pragma once

#include <stdlib.h>

inline void fuzz_check(bool ok)
{
    if (!ok)
        abort();
}
