/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// Fuzz targets drive code that reports refusals on standard output; the
// lines would drown libFuzzer's own.
#pragma once

#include <fcntl.h>
#include <unistd.h>

inline void fuzz_silence_stdout()
{
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd < 0)
        return;
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
}
