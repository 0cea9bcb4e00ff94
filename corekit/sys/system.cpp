// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// ostk_system: the C library's system(), reporting only whether the command
// could be run, and keeping the caller's descriptors out of the command.
#include "corekit/sys/sys.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The caller's signal state while the command runs.
struct SavedSignals {
    sigset_t mask;
    struct sigaction interrupt;
    struct sigaction quit;
};

void ignore_interactive_signals(SavedSignals *saved)
{
    sigset_t child_stop;
    sigemptyset(&child_stop);
    sigaddset(&child_stop, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &child_stop, &saved->mask);

    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &saved->interrupt);
    sigaction(SIGQUIT, &ignore, &saved->quit);
}

void restore_signals(const SavedSignals &saved)
{
    sigaction(SIGINT, &saved.interrupt, nullptr);
    sigaction(SIGQUIT, &saved.quit, nullptr);
    pthread_sigmask(SIG_SETMASK, &saved.mask, nullptr);
}

// Every descriptor the process may hold above standard error.
void close_inherited_descriptors()
{
    struct rlimit limit = {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    const int end = limit.rlim_cur > static_cast<rlim_t>(INT_MAX) ? INT_MAX : static_cast<int>(limit.rlim_cur);
    for (int fd = 3; fd < end; ++fd)
        close(fd);
}

// In the child: only async-signal-safe calls, and _exit so that the
// parent's unflushed standard output is not written a second time.
[[noreturn]] void run_shell(const char *cmd, const SavedSignals &saved)
{
    restore_signals(saved);
    close_inherited_descriptors();
    execl("/bin/sh", "sh", "-c", cmd, static_cast<char *>(nullptr));
    _exit(127);
}

} // namespace

extern "C" int ostk_system(const char *cmd)
{
    if (cmd == nullptr)
        return -1;

    SavedSignals saved;
    ignore_interactive_signals(&saved);
    const pid_t child = fork();
    if (child < 0) {
        restore_signals(saved);
        return -1;
    }
    if (child == 0)
        run_shell(cmd, saved);

    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    restore_signals(saved);
    return 0;
}
