#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# no_host_router_test.sh EXE [EMULATOR...]: a library built without the host
# router (-DCK_HOST_ROUTER=OFF, the board's build) asked for it with
# BUSLINE_ROUTER=host says so in one line and serves the bus on the kernel
# router. EXE is that build's examples/bus_service/bus_service; it runs in a
# private network namespace, where no kernel bus router serves protocol 30,
# so the service cannot start and the kernel router's socket failure shows.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ $# -lt 1 ] || [ ! -x "$1" ]; then
  echo "no_host_router_test.sh: no program ${1:-} (the board's build: scripts/footprint.sh)" >&2
  exit 2
fi
if [ -z "${NO_HOST_ROUTER_IN_NETNS:-}" ]; then
  NO_HOST_ROUTER_IN_NETNS=1 exec "$root/scripts/netns-run" sh "$0" "$@"
fi
exe=$1
shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
said='BUSLINE_ROUTER=host: this build has no host router; the kernel bus router serves the bus'

BUSLINE_ROUTER=host timeout 30 "$@" "$exe" >"$out" 2>&1
lines=$(grep -c -F "$said" "$out")
[ "$lines" -eq 1 ] || fail "BUSLINE_ROUTER=host: $lines lines saying there is no host router, not one"
grep -q "^\[select_router_from_environment()\]:\[[0-9]*\]: $said\$" "$out" ||
  fail "BUSLINE_ROUTER=host: the line is not the library's own"
# The host router would have started the service on a Unix socket.
grep -q 'bus_service: ready' "$out" && fail "BUSLINE_ROUTER=host: the service started without a kernel router"
grep -q '\]: socket: ' "$out" || fail "BUSLINE_ROUTER=host: the kernel router's socket was not tried"
[ $failed -eq 0 ] || cat "$out"

timeout 30 "$@" "$exe" >"$out" 2>&1
grep -q -F "$said" "$out" && { fail "without BUSLINE_ROUTER: the line is there"; cat "$out"; }

[ $failed -eq 0 ] && echo "no_host_router_test: passed"
exit $failed
