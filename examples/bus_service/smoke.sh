#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# smoke.sh [EXE [EMULATOR...]]: starts the service, runs the client against it
# and waits for the service to quit, both in a private network namespace on
# the host bus router. EXE defaults to the plain build's
# build/examples/bus_service/bus_service.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
case ${1:-} in
  -h|--help)
    sed -n '4,7s/^# \{0,1\}//p' "$0"
    exit 0 ;;
esac
exe=${1:-$root/build/examples/bus_service/bus_service}
[ $# -gt 0 ] && shift
if [ ! -x "$exe" ]; then
  echo "smoke.sh: no program $exe (build it first: cmake --build build)" >&2
  exit 2
fi
# A fresh namespace has no kernel bus router: the host router serves it.
if [ -z "${SMOKE_IN_NETNS:-}" ]; then
  SMOKE_IN_NETNS=1 BUSLINE_ROUTER=host exec "$root/scripts/netns-run" sh "$0" "$exe" "$@"
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$@" "$exe" >"$out" 2>&1 &
service=$!
for _ in $(seq 1 500); do
  grep -q "bus_service: ready" "$out" && break
  sleep 0.01
done
"$@" "$exe" --client
client=$?
for _ in $(seq 1 500); do
  kill -0 "$service" 2>/dev/null || break
  sleep 0.01
done
if kill -0 "$service" 2>/dev/null; then
  kill "$service"
  echo "service did not quit"
  cat "$out"
  exit 1
fi
wait "$service"
service_rc=$?
cat "$out"
[ "$client" -eq 0 ] && [ "$service_rc" -eq 0 ] && grep -q "bus_service: done" "$out"
