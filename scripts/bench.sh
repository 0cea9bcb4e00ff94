#!/bin/bash
# bench.sh [build dir]: builds the tree (plain, optimised) and runs every
# benchmark program, that is every executable named bench_* under
# <build dir>/bench, one after the other, each in a private network namespace.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCK_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

status=0
found=0
while IFS= read -r exe; do
  found=1
  echo "=== $(basename "$exe") ==="
  # Benchmarks open sockets: keep their traffic in a namespace of their own.
  "$root/scripts/netns-run" "$exe" || { echo "FAILED: $exe"; status=1; }
  echo
done < <(find "$build/bench" -type f -name 'bench_*' -perm -u+x | sort)
[ $found -eq 1 ] || { echo "no bench_* programs under $build/bench"; exit 1; }
exit $status
