#!/bin/bash
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# bench.sh [--one-core] [--native-only] [build dir]: builds the tree (plain,
# optimised) and the board's code (armel, MinSizeRel, in <build
# dir>-armel-minsizerel, with the host router for the bus benchmarks), and
# runs every benchmark program of each, that is every bench_* program CMake
# builds in <build dir>/bench/<area>/ (default build dir: build), one after
# the other, each in a private network namespace; the armel ones under
# qemu-arm -cpu arm926. Each prints its figures next to a peer or floor
# measured in the same run. At the end:
#
#   the footprint table of the board's build (scripts/footprint.sh, in
#   <build dir>-footprint): each installed library's and program's text, data
#   and bss and its size stripped with --strip-unneeded, against its budget
#   (bench/footprint-budget), met or NOT MET;
#   every goal with its verdict, the armel line beside the native one: met
#   only where the line says met, NOT MET, "-" where it is not judged there,
#   "no verdict printed" otherwise, and "missing" for a benchmark that was
#   not built (cmake's reason follows).
#
# Each benchmark that marks its measured stretches runs once more under a
# tracer (shortened), for its system calls per operation
# (scripts/bench-syscalls.sh); the goals are drawn as one picture, native
# and armel, <build dir>/bench-goals.svg (scripts/bench-plot.py).
#
# The exit status is 1 when a benchmark failed, a native one is missing or
# a budget is not met.
#
#   --one-core     run each benchmark pinned to core 0 (taskset -c 0), as on
#                  the camera's single core: wall time then includes every
#                  thread's processor time, as it does there
#   --native-only  leave out the armel build, its benchmarks and the
#                  footprint table
#   -h, --help     this text
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# The comment block at the top of this file, up to its first other line.
usage() { awk 'NR > 3 && /^#/ { sub(/^# ?/, ""); print; next } NR > 3 { exit }' "$0"; }

pin=()
build=
armel=1
while [ $# -gt 0 ]; do
  case $1 in
    -h|--help) usage; exit 0 ;;
    --one-core) pin=(taskset -c 0) ;;
    --native-only) armel=0 ;;
    -*) echo "bench.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) [ -z "$build" ] || { echo "bench.sh: one build directory only" >&2; exit 2; }
       build=$1 ;;
  esac
  shift
done
build=${build:-$root/build}
build=${build%/}
armel_build=$build-armel-minsizerel
if [ ${#pin[@]} -gt 0 ] && ! command -v taskset >/dev/null; then
  echo "bench.sh: --one-core needs taskset (util-linux)" >&2
  exit 2
fi
netns_run=$root/scripts/netns-run

status=0
goals=$(mktemp)
out=$(mktemp)
configure_log=$(mktemp)
armel_configure_log=$(mktemp)
trap 'rm -f "$goals" "$out" "$configure_log" "$armel_configure_log"' EXIT

cmake -S "$root" -B "$build" -G Ninja -DCK_BUILD_BENCH=ON >"$configure_log"
cmake --build "$build" -j "$(nproc)"
if [ $armel -eq 1 ]; then
  cmake -S "$root" -B "$armel_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/armel.cmake" \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DCK_BUILD_BENCH=ON -DCK_BUILD_TESTS=OFF -DCK_BUILD_KMOD=OFF >"$armel_configure_log"
  cmake --build "$armel_build" -j "$(nproc)"
fi

# The VM benchmarks print the guest's console: drop its escape sequences
# (colours, cursor moves, resets) and carriage returns.
plain_text() { sed -u -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\x1b[()][A-Za-z0-9]//g' -e 's/\x1b[=>cDEHM78]//g' -e 's/\r//g'; }

# count_syscalls <exe> <label> <emulator...>: system calls per operation of
# the stretches a benchmark marks, counted under a tracer in a run of its
# own (the tracer slows it).
count_syscalls() {
  local exe=$1 label=$2
  shift 2
  local opts=()
  [ $# -gt 0 ] && opts=(--emulator "$*" --label "${label# }")
  "$netns_run" "${pin[@]}" "$root/scripts/bench-syscalls.sh" "${opts[@]}" "$exe" || true
}

# The benchmarks the tree defines, built or not.
expected=$(sed -n 's/^ *add_executable(\(bench_[a-z0-9_]*\).*/\1/p' "$root"/bench/*/CMakeLists.txt | sort -u)

# run_benchmarks <build dir> <label> <emulator...>: runs the build's
# bench_* programs (those CMake put in bench/<area>/, not the copies a VM
# rig keeps below them) and appends their goal lines to $goals as
# "<bench><label>: <line>"; a benchmark of the tree that was not built gets
# a "missing" line with cmake's reason from <configure log>.
run_benchmarks() {
  local dir=$1 label=$2 log=$3 found=0 exe name reason
  shift 3
  while IFS= read -r exe; do
    found=1
    name=$(basename "$exe")
    echo "=== $name$label${pin:+ (one core)} ==="
    # Benchmarks open sockets: keep their traffic in a namespace of their own.
    if ! "$netns_run" "${pin[@]}" "$@" "$exe" 2>&1 | plain_text | tee "$out"; then
      echo "FAILED: $exe"
      status=1
    fi
    count_syscalls "$exe" "$label" "$@" | tee -a "$out"
    grep -i 'goal' "$out" | sed "s/^ */$name$label: /" >>"$goals" || true
    echo
  done < <(find "$dir/bench" -mindepth 2 -maxdepth 2 -type f -name 'bench_*' -perm -u+x | sort)
  [ $found -eq 1 ] || { echo "no bench_* programs under $dir/bench"; status=1; }
  for name in $expected; do
    [ -n "$(find "$dir/bench" -mindepth 2 -maxdepth 2 -name "$name" -perm -u+x)" ] && continue
    reason=$(grep -E "^-- $name( |:)" "$log" | sed 's/^-- //' | paste -sd ';' - | sed 's/;/; /g')
    echo "MISSING: $name$label: ${reason:-not built}"
    echo "$name$label: missing: ${reason:-not built}" >>"$goals"
    [ -n "$label" ] || status=1
  done
}

run_benchmarks "$build" "" "$configure_log"
if [ $armel -eq 1 ]; then
  read -r -a emulator <"$armel_build/bench/emulator"
  # No kernel router answers under the emulator: the bus there is the host
  # router, chosen before the library loads (a program cannot run itself
  # again under a user-mode emulator to choose it then).
  run_benchmarks "$armel_build" " (armel)" "$armel_configure_log" env BUSLINE_ROUTER=host "${emulator[@]}"
fi

if [ $armel -eq 1 ]; then
  "$root/scripts/footprint.sh" "$build-footprint" || status=1
  echo
fi

# A verdict is the goal line's own word: "met" where it says so, whatever
# else the line holds.
echo "=== goals${pin:+ (one core)} ==="
while IFS= read -r line; do
  case $line in
    *"NOT MET"*) echo "NOT MET  $line" ;;
    *": missing: "*) echo "missing  $line" ;;
    *"not judged"*) echo "-        $line" ;;
    *) if grep -qE ': met([^A-Za-z]|$)' <<<"$line"; then
         echo "met      $line"
       else
         echo "no verdict printed  $line"
       fi ;;
  esac
done < <(awk -F': ' '{ name = $1; sub(/ \(armel\)$/, "", name); print name "\t" $0 }' "$goals" |
  sort -s -t$'\t' -k1,1 | cut -f2-)

# One picture of every goal, the armel run beside the native one.
native_goals=$(mktemp)
armel_goals=$(mktemp)
grep -v '^[^:]* (armel): ' "$goals" >"$native_goals" || true
grep '^[^:]* (armel): ' "$goals" | sed 's/^\([^:]*\) (armel): /\1: /' >"$armel_goals" || true
plot_runs=("native=$native_goals")
[ -s "$armel_goals" ] && plot_runs+=("armel=$armel_goals")
python3 "$root/scripts/bench-plot.py" "$build/bench-goals.svg" "${plot_runs[@]}" &&
  echo "goals drawn: $build/bench-goals.svg"
rm -f "$native_goals" "$armel_goals"
exit $status
