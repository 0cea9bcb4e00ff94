#!/bin/bash
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# bench-syscalls.sh [--emulator "qemu-arm ARGS"] [--label TEXT] BENCH [ARGS]:
# runs one benchmark once more under a tracer, shortened (BENCH_SYSCALLS=1),
# and prints the system calls per operation of each stretch it marks
# (bench/bench_syscalls.h): natively under strace -f, an armel build under
# the emulator's -strace (qemu-arm has no vDSO for ARM, so there, as on the
# board, every clock read is a call). A benchmark that marks nothing, or a
# machine without strace, prints nothing. Run it where the benchmark runs
# (scripts/netns-run for those that open sockets).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
emulator=()
label=
while [ $# -gt 0 ]; do
  case $1 in
    --emulator) read -r -a emulator <<<"$2"; shift 2 ;;
    --label) label=$2; shift 2 ;;
    *) break ;;
  esac
done
exe=${1:?usage: bench-syscalls.sh [--emulator CMD] [--label TEXT] BENCH [ARGS]}
shift
grep -q /bench-syscalls/ "$exe" 2>/dev/null || exit 0
trace=$(mktemp)
trap 'rm -f "$trace"' EXIT
if [ ${#emulator[@]} -gt 0 ]; then
  # Into a log of its own: the benchmark's standard error would come between.
  BENCH_SYSCALLS=1 "${emulator[@]}" -strace -D "$trace" "$exe" "$@" >/dev/null 2>&1
else
  command -v strace >/dev/null || { echo "  system calls: not counted (no strace)"; exit 0; }
  BENCH_SYSCALLS=1 strace -f -qq -o "$trace" "$exe" "$@" >/dev/null 2>&1
fi
python3 "$here/bench-syscalls.py" "$trace" $label
