#!/bin/bash
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# bench.sh [--one-core] [build dir]: builds the tree (plain, optimised) and
# runs every benchmark program, that is every executable named bench_* under
# <build dir>/bench (default: build), one after the other, each in a private
# network namespace. Each prints its figures next to a peer or floor
# measured in the same run; at the end every goal is listed with its
# verdict, met or NOT MET. Each benchmark that marks its measured stretches
# runs once more under strace (shortened), for its system calls per
# operation (scripts/bench-syscalls.sh); the goals are drawn as one picture,
# <build dir>/bench-goals.svg (scripts/bench-plot.py).
#
#   --one-core   run each benchmark pinned to core 0 (taskset -c 0), as on
#                the camera's single core: wall time then includes every
#                thread's processor time, as it does there
#   -h, --help   this text
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# The comment block at the top of this file, up to its first other line.
usage() { awk 'NR > 3 && /^#/ { sub(/^# ?/, ""); print; next } NR > 3 { exit }' "$0"; }

pin=()
build=
while [ $# -gt 0 ]; do
  case $1 in
    -h|--help) usage; exit 0 ;;
    --one-core) pin=(taskset -c 0) ;;
    -*) echo "bench.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) [ -z "$build" ] || { echo "bench.sh: one build directory only" >&2; exit 2; }
       build=$1 ;;
  esac
  shift
done
build=${build:-$root/build}
if [ ${#pin[@]} -gt 0 ] && ! command -v taskset >/dev/null; then
  echo "bench.sh: --one-core needs taskset (util-linux)" >&2
  exit 2
fi
netns_run=$root/scripts/netns-run

cmake -S "$root" -B "$build" -G Ninja -DCK_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

# The VM benchmarks print the guest's console: drop its escape sequences
# (colours, cursor moves, resets) and carriage returns.
plain_text() { sed -u -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\x1b[()][A-Za-z0-9]//g' -e 's/\x1b[=>cDEHM78]//g' -e 's/\r//g'; }

# System calls per operation of the stretches a benchmark marks, counted
# under a tracer in a run of its own (the tracer slows it).
count_syscalls() { "$netns_run" "${pin[@]}" "$root/scripts/bench-syscalls.sh" "$1" || true; }

status=0
found=0
goals=$(mktemp)
out=$(mktemp)
trap 'rm -f "$goals" "$out"' EXIT
while IFS= read -r exe; do
  found=1
  name=$(basename "$exe")
  echo "=== $name${pin:+ (one core)} ==="
  # Benchmarks open sockets: keep their traffic in a namespace of their own.
  if ! "$netns_run" "${pin[@]}" "$exe" 2>&1 | plain_text | tee "$out"; then
    echo "FAILED: $exe"
    status=1
  fi
  count_syscalls "$exe" | tee -a "$out"
  grep -i 'goal' "$out" | sed "s/^ */$name: /" >>"$goals" || true
  echo
done < <(find "$build/bench" -type f -name 'bench_*' -perm -u+x | sort)
[ $found -eq 1 ] || { echo "no bench_* programs under $build/bench"; exit 1; }

echo "=== goals${pin:+ (one core)} ==="
while IFS= read -r line; do
  case $line in
    *"NOT MET"*) echo "NOT MET  $line" ;;
    *"not judged"*) echo "-        $line" ;;
    *met*) echo "met      $line" ;;
    *) echo "no verdict printed  $line" ;;
  esac
done <"$goals"
# Goals of other runs (an armel run sets armel_goals to its goal lines).
plot_runs=("native=$goals")
[ -n "${armel_goals:-}" ] && plot_runs+=("armel=$armel_goals")
python3 "$root/scripts/bench-plot.py" "$build/bench-goals.svg" "${plot_runs[@]}" &&
  echo "goals drawn: $build/bench-goals.svg"
exit $status
