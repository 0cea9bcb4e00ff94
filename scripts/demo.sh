#!/bin/bash
# demo.sh: installs the build tools if missing, builds the libraries and runs
# the event-loop demo (timers and a socket on the process-wide loop).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" build
cmake -S "$root" -B "$root/build-demo" -G Ninja -DCK_BUILD_TESTS=OFF -DCK_BUILD_BENCH=OFF -DCK_BUILD_KMOD=OFF >/dev/null
cmake --build "$root/build-demo" -j "$(nproc)" >/dev/null
exec "$root/build-demo/examples/loop_demo"
