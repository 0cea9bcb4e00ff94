#!/bin/bash
# demo.sh: installs the build tools if missing, builds everything (libraries,
# the motor logic, tools, examples, and the kernel modules where kernel
# headers are installed), then shows the three pieces working together on
# this machine: in a private network namespace on the host bus router, the
# log collector (buscli logd), the camera-head service driving the motor
# module's logic in user space (corekit's event loop, busline's message box,
# gimbal's core) and a scripted tour of the head. Writes the motion plot of
# the tour to build-demo/tour.svg.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-demo
started=$SECONDS
log=$(mktemp)

"$root/scripts/install-deps.sh" build
echo "== building in $build"
cmake -S "$root" -B "$build" -G Ninja -DCK_BUILD_TESTS=OFF -DCK_BUILD_BENCH=OFF >"$log" 2>&1 ||
  { cat "$log"; exit 1; }
cmake --build "$build" -j "$(nproc)" >>"$log" 2>&1 || { cat "$log"; exit 1; }
rm -f "$log"
modules=$(cd "$build" && ls kmod/*/*.ko 2>/dev/null | xargs -r -n1 basename | xargs echo)
echo "   libcorekit.so, libbusline.so, tools, examples; kernel modules: ${modules:-none (no kernel headers)}"

echo "== the camera head: log collector, service and tour on the host bus router"
"$root/scripts/netns-run" sh "$root/examples/camera_head/run_tour.sh" "$build" "$build/tour.svg"
echo "== done in $((SECONDS - started)) s"
