#!/usr/bin/env python3
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
"""bench-syscalls.py TRACE [LABEL]: system calls per operation of the
stretches a benchmark marked (bench/bench_syscalls.h), from a trace of all
its threads and processes: `strace -f -o TRACE` natively, or the standard
error of `qemu-arm -strace` for an armel build. Prints one line per
stretch: calls per operation, the most frequent calls, and the verdict
when the stretch carries a goal. LABEL (e.g. "armel") goes in front.
A stretch counts every process's calls, or only those of the threads of
the process that marked it (not a server it started), as its marker says."""
import collections
import re
import sys

# "PID name(" starts a call in both tracers' output. qemu's processes and
# threads write to one stream, so a line may hold several calls, a call's
# result may stand between its id and its name ("= 11377 104recvfrom(",
# "11377 0x3fffe950sendto("), and a name may begin a line without its id:
# every occurrence counts, the last ones for no known process.
CALL = re.compile(r"(?:(\d+)\s+(?:0x[0-9a-f]+|\d+)?|^)([a-z_][a-z0-9_]*)\(")
MARK = re.compile(r"/bench-syscalls/(begin|end)/([^/\"]+)/(-?\d+)/([0-9.e+-]+)/(all|process)")
CLONE_RESULT = re.compile(r"=\s*(\d+)\s*$")


class Threads:
    """Which thread ids belong to which process: a clone with CLONE_THREAD
    makes a thread of the caller's process (its result is the new id)."""

    def __init__(self):
        self.process_of = {}
        self.pending = {}  # tid -> process, a threaded clone not finished yet

    def process(self, tid):
        return self.process_of.get(tid, tid)

    def see(self, line):
        head = re.match(r"\s*(\d+)\s+(.*)", line)
        if not head:
            return
        tid, rest = head.group(1), head.group(2)
        starts = re.match(r"clone3?\(", rest)
        resumed = re.match(r"<\.\.\. clone3? resumed>", rest)
        if starts and "CLONE_THREAD" in rest:
            self.pending[tid] = self.process(tid)
        if (starts or resumed) and tid in self.pending:
            result = CLONE_RESULT.search(rest)
            if result:
                self.process_of[result.group(1)] = self.pending.pop(tid)


def count(lines):
    stretches = collections.OrderedDict()  # name -> [ops, goal, Counter]
    open_stretches = {}  # name -> process id, or None for all processes
    threads = Threads()
    for line in lines:
        threads.see(line)
        mark = MARK.search(line)
        if mark:
            what, name, ops, goal, scope = mark.groups()
            entry = stretches.setdefault(name, [0, float(goal), collections.Counter()])
            caller = re.match(r"\s*(\d+)", line)
            if what == "begin":
                mine = threads.process(caller.group(1)) if caller and scope == "process" else None
                open_stretches[name] = mine
            elif name in open_stretches:
                del open_stretches[name]
                entry[0] += int(ops)
            continue
        if not open_stretches:
            continue
        for match in CALL.finditer(line):
            process = threads.process(match.group(1)) if match.group(1) else None
            for name, mine in open_stretches.items():
                if mine is None or mine == process:
                    stretches[name][2][match.group(2)] += 1
    return stretches


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    label = sys.argv[2] + " " if len(sys.argv) > 2 else ""
    with open(sys.argv[1], errors="replace") as trace:
        stretches = count(trace)
    if not stretches:
        print(f"  {label}system calls: no marked stretch in the trace")
    for name, (ops, goal, calls) in stretches.items():
        if ops <= 0:
            continue
        total = sum(calls.values()) / ops
        top = ", ".join(f"{n} {c / ops:.2f}" for n, c in calls.most_common(10))
        verdict = f" (goal <= {goal:g}: {'met' if total <= goal else 'NOT MET'})" if goal > 0 else ""
        print(f"  {label}system calls per operation, {name} {total:.2f}{verdict}; over {ops}: {top or 'none'}")


if __name__ == "__main__":
    main()
