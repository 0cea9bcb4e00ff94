/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// System calls per operation. On the board every clock read is a system
// call too (ARMv5 has no vDSO), so the count of system calls is what a path
// costs there beyond its instructions, and it is the same on every machine.
// A benchmark marks a measured stretch; scripts/bench-syscalls.py counts the
// calls of every thread and process between the marks in a trace (strace -f
// natively, qemu-arm -strace for the armel builds) and divides by the
// stretch's operations. scripts/bench.sh runs each benchmark once more under
// the tracer for that, with BENCH_SYSCALLS set: the benchmark may then run
// shorter, since the count per operation does not depend on the length.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace bench {

// True in the tracer's run.
inline bool syscall_run()
{
    return getenv("BENCH_SYSCALLS") != nullptr;
}

// Whose calls count: every thread and process (a path that spans two
// processes), or this process's threads alone (not a server it started).
enum class SyscallScope { AllProcesses, ThisProcess };

// A marker is a failing access() of a path no file has, the stretch's name
// and figures in it: one cheap call that any tracer prints with its text.
inline void syscall_marker(const char *what, const char *name, long ops, double goal, SyscallScope scope)
{
    char path[192];
    snprintf(path, sizeof path, "/bench-syscalls/%s/%s/%ld/%g/%s", what, name, ops, goal,
             scope == SyscallScope::ThisProcess ? "process" : "all");
    (void)access(path, F_OK);
}

// Marks one stretch of `ops` operations: construct before, done() after.
// goal is the most system calls per operation the path may make (0: none
// set). name is printed as it stands: no slashes.
class SyscallStretch {
public:
    explicit SyscallStretch(const char *name, double goal = 0, SyscallScope scope = SyscallScope::AllProcesses)
        : name_(name), goal_(goal), scope_(scope)
    {
        syscall_marker("begin", name_, 0, goal_, scope_);
    }
    void done(long ops) { syscall_marker("end", name_, ops, goal_, scope_); }

private:
    const char *name_;
    double goal_;
    SyscallScope scope_;
};

} // namespace bench
