#!/bin/sh
# smoke.sh EXE [EMULATOR...]: starts the service, runs the client against it
# and waits for the service to quit. Meant for a private network namespace.
set -u
exe=$1
shift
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
