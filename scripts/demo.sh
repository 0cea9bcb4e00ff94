#!/bin/bash
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# demo.sh: installs the build tools if missing, builds everything (libraries,
# the motor logic, tools, examples, and the kernel modules where kernel
# headers are installed), then shows the three pieces working together on
# this machine: in a private network namespace on the host bus router, the
# log collector (buscli logd), the camera-head service driving the motor
# module's logic in user space (corekit's event loop, busline's message box,
# gimbal's core) and a scripted tour of the head. Writes the motion plot of
# the tour to build-demo/tour.svg.
#
# Run as root or as a user with sudo (needed only to install packages).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-demo

case ${1:-} in
  -h|--help)
    echo "usage: scripts/demo.sh"
    sed -n '4,13s/^# \{0,1\}//p' "$0"
    exit 0 ;;
  "") ;;
  *) echo "demo.sh: takes no arguments (see --help)" >&2; exit 2 ;;
esac

started=$SECONDS
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# fail STEP: shows the log of the step that failed and stops.
fail() {
  cat "$log"
  echo "demo.sh: $1 failed (its output is above)" >&2
  exit 1
}

"$root/scripts/install-deps.sh" build

# The modules are chosen here, not left to the cache, so a machine whose
# headers came or went since the last run builds what it can now.
kernel_dir=$(ls -d /usr/src/linux-headers-*-amd64 2>/dev/null | sort -V | tail -n1 || true)
if [ -n "$kernel_dir" ]; then
  kmod_args=(-DCK_BUILD_KMOD=ON "-DCK_KERNEL_DIR=$kernel_dir")
else
  kmod_args=(-DCK_BUILD_KMOD=OFF -DCK_KERNEL_DIR=)
fi

echo "== building in $build"
cmake -S "$root" -B "$build" -G Ninja -DCK_BUILD_TESTS=OFF -DCK_BUILD_BENCH=OFF "${kmod_args[@]}" \
  >"$log" 2>&1 || fail "configuring"
cmake --build "$build" -j "$(nproc)" >>"$log" 2>&1 || fail "building"
if [ -n "$kernel_dir" ]; then
  modules=$(find "$build/kmod" -name '*.ko' -printf '%f ' 2>/dev/null || true)
  echo "   libcorekit.so, libbusline.so, tools, examples; kernel modules: ${modules% } (for $(basename "$kernel_dir"))"
else
  echo "   libcorekit.so, libbusline.so, tools, examples"
  echo "   kernel modules: skipped, no kernel headers in /usr/src (install linux-headers-amd64 to build them);"
  echo "   the tour below runs the motor module's logic in user space either way"
fi

echo "== the camera head: log collector, service and tour on the host bus router"
"$root/scripts/netns-run" sh "$root/examples/camera_head/run_tour.sh" "$build" "$build/tour.svg" ||
  { echo "demo.sh: the tour failed" >&2; exit 1; }
echo "== done in $((SECONDS - started)) s"
