#!/bin/bash
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# footprint.sh [build dir]: builds the board's build in <build dir>
# (default: build-footprint) and prints its footprint table: each installed
# library's and program's text, data and bss and its size stripped with
# --strip-unneeded, against its budget (bench/footprint-budget), met or NOT
# MET. The board's build is armel (glibc, Thumb code), MinSizeRel, without
# the host router, without tests, benchmarks and kernel modules:
#
#   cmake -S . -B build-footprint -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/armel.cmake \
#     -DCMAKE_BUILD_TYPE=MinSizeRel -DCK_HOST_ROUTER=OFF \
#     -DCK_BUILD_TESTS=OFF -DCK_BUILD_BENCH=OFF -DCK_BUILD_KMOD=OFF
#   cmake --build build-footprint
#
# The exit status is 1 when a budget is not met or a file was not built.
#
#   -h, --help  this text
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# The comment block at the top of this file, up to its first other line.
usage() { awk 'NR > 3 && /^#/ { sub(/^# ?/, ""); print; next } NR > 3 { exit }' "$0"; }

dir=
while [ $# -gt 0 ]; do
  case $1 in
    -h|--help) usage; exit 0 ;;
    -*) echo "footprint.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) [ -z "$dir" ] || { echo "footprint.sh: one build directory only" >&2; exit 2; }
       dir=$1 ;;
  esac
  shift
done
dir=${dir:-build-footprint}

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/armel.cmake" \
  -DCMAKE_BUILD_TYPE=MinSizeRel -DCK_HOST_ROUTER=OFF \
  -DCK_BUILD_TESTS=OFF -DCK_BUILD_BENCH=OFF -DCK_BUILD_KMOD=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" >/dev/null

status=0
strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$dir/CMakeCache.txt")
size=${strip%strip}size
stripped=$(mktemp)
trap 'rm -f "$stripped"' EXIT
echo "=== footprint (armel MinSizeRel, Thumb, no host router; stripped: --strip-unneeded; bytes) ==="
printf '%-22s %8s %6s %6s %9s %8s  %s\n' file text data bss stripped budget verdict
while read -r file budget; do
  path=$(readlink -f "$dir/$file" 2>/dev/null || true)
  if [ ! -f "$path" ]; then
    printf '%-22s %s\n' "$(basename "$file")" "missing: not built"
    status=1
    continue
  fi
  "$strip" --strip-unneeded -o "$stripped" "$path"
  read -r -a fields < <("$size" "$path" | tail -1)
  verdict=met
  if [ "$(stat -c %s "$stripped")" -gt "$budget" ]; then
    verdict="NOT MET"
    status=1
  fi
  printf '%-22s %8s %6s %6s %9s %8s  %s\n' "$(basename "$path")" "${fields[0]}" "${fields[1]}" "${fields[2]}" \
    "$(stat -c %s "$stripped")" "$budget" "$verdict"
done < <(sed 's/#.*//; /^[[:space:]]*$/d' "$root/bench/footprint-budget")
exit $status
