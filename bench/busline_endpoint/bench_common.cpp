// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
#include "bench/busline_endpoint/bench_common.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

// Forks the benchmark's children, passes one-byte ready signals and bounds waits by polling.
pid_t spawn(int (*fn)(void *), void *arg)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0)
        _exit(fn(arg));
    return pid;
}

int reap(pid_t pid, int timeout_ms)
{
    for (int waited = 0; waited < timeout_ms; waited++) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(1000);
    }
    // A child past its deadline is killed and collected, and reads as -1 just like one ended by a
    // signal.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

bool wait_readable(int fd, int timeout_ms)
{
    pollfd p{fd, POLLIN, 0};
    // A hangup or error also counts as readable, so wait_ready still checks that a byte came.
    return poll(&p, 1, timeout_ms) == 1;
}

void signal_ready(int fd)
{
    char c = 'r';
    ssize_t n = write(fd, &c, 1);
    (void)n;
}

bool wait_ready(int fd, int timeout_ms)
{
    char c;
    return wait_readable(fd, timeout_ms) && read(fd, &c, 1) == 1;
}

} // namespace bench
