#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# camera_head_clients_test.sh CAMERA_HEAD HEAD_PROBE PARAMS [BUSCLI]: the
# camera-head service on the host router (inside the caller's private network
# namespace) among clients that misbehave or look closely, each a process of
# its own:
# - it starts while the bus is never quiet, and is ready within 3 s; served
#   by well-behaved clients only, it counts no answer dropped;
# - with BUSCLI, its log collector stopped (SIGSTOP): stop commands (each of
#   them logged) are answered at full rate, and a status probe beside a
#   client that never reads still gets every answer; continued, the
#   collector is told how many records it missed;
# - two clients flood it with requests and never read: a 10 Hz status probe
#   beside them still gets every answer before its next request;
# - a client asks the status without pause while a short axis calibrates,
#   again and again: the service never publishes the axis at rest before its
#   calibration has ended, and publishes its end once;
# - a second service finds the endpoint id in use, a third no router: each
#   says why it cannot join the bus and exits 1 at once.
set -u
head=$1 probe=$2 params=$3 buscli=${4:-}
export BUSLINE_ROUTER=host
work=$(mktemp -d)
pids=""
cleanup() {
  for p in $pids; do kill -KILL "$p" 2>/dev/null; done
  wait
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

. "$(dirname "$0")/../../scripts/wait-line.sh"

# cannot_join NAME COMMAND...: the service must say why it cannot join the
# bus and exit 1 within 5 s.
cannot_join() {
  name=$1
  shift
  "$@" >"$work/$name" 2>&1 &
  pid=$!
  i=0
  while [ $i -lt 50 ] && kill -0 $pid 2>/dev/null; do
    sleep 0.1
    i=$((i + 1))
  done
  if kill -0 $pid 2>/dev/null; then
    kill -KILL $pid
    wait $pid
    fail "$name: still running 5 s after it could not join the bus"
  else
    wait $pid
    status=$?
    [ $status -eq 1 ] || fail "$name: exit status $status, want 1"
  fi
  sed "s/^/[$name] /" "$work/$name"
  grep -qE '^camera_head: cannot join the bus: [A-Z][a-z]' "$work/$name" || fail "$name: no reason given"
}

# stop_service: SIGTERM, and its exit status must be 0.
stop_service() {
  kill -TERM $service
  wait $service
  status=$?
  pids=""
  grep -E '^camera_head: ' "$work/head" | sed 's/^/[head] /'
  [ $status -eq 0 ] || fail "the service exited $status"
}

# The bus is never quiet: the service takes in its probe's answers for half
# a second at most, then serves.
"$probe" 406 chatter 8 >"$work/chatter" 2>&1 &
chatter=$!
sleep 0.3
"$head" --params "$params" >"$work/head" 2>&1 &
service=$!
pids="$service $chatter"
i=0
while ! grep -q "camera_head: ready" "$work/head" && [ $i -lt 30 ]; do sleep 0.1; i=$((i + 1)); done
grep -q "camera_head: ready" "$work/head" || fail "the service was not ready within 3 s on a busy bus"
"$probe" 403 probe 10 20 >"$work/probe" 2>&1 || fail "the status probe missed answers on a busy bus"
sed 's/^/[busy] /' "$work/probe"
stop_service
kill -KILL $chatter 2>/dev/null
wait $chatter 2>/dev/null
grep -q "answer(s) dropped" "$work/head" && fail "answers counted dropped when every client read them"

# The log collector stopped, then continued.
if [ -n "$buscli" ]; then
  "$buscli" logd >"$work/logd" 2>"$work/logd.err" &
  logd=$!
  "$head" --params "$params" >"$work/head" 2>&1 &
  service=$!
  pids="$service $logd"
  wait_line "$work/head" "camera_head: ready" || fail "the service did not start beside the collector"
  wait_line "$work/logd" "camera head up" || fail "the collector did not get the service's first record"
  kill -STOP $logd
  "$probe" 405 stops 100 100 >"$work/stops" 2>&1 || fail "stop commands waited for a stopped collector"
  sed 's/^/[stopped collector] /' "$work/stops"
  "$probe" 401 flood 3 >"$work/flood0" 2>&1 &
  pids="$pids $!"
  sleep 0.3
  "$probe" 403 probe 10 20 >"$work/probe" 2>&1 ||
    fail "the status probe missed answers beside a client that never reads and a stopped collector"
  sed 's/^/[stopped collector] /' "$work/probe"
  wait_line "$work/flood0" "flood:" || fail "the flooding client did not end"
  kill -CONT $logd
  "$probe" 405 stops 10 2 >/dev/null 2>&1
  wait_line "$work/logd" "log records lost" || fail "the collector was not told of the records it missed"
  stop_service
  kill -TERM $logd
  wait $logd
  grep "log records lost" "$work/logd" | sed 's/^/[logd] /'
fi

"$head" --params "$params" >"$work/head" 2>&1 &
service=$!
pids=$service
wait_line "$work/head" "camera_head: ready" || fail "the service did not start"

"$probe" 401 flood 6 >"$work/flood1" 2>&1 &
pids="$pids $!"
"$probe" 402 flood 6 >"$work/flood2" 2>&1 &
pids="$pids $!"
sleep 0.5
"$probe" 403 probe 10 40 >"$work/probe" 2>&1 || fail "the status probe missed answers beside clients that never read"
sed 's/^/[probe] /' "$work/probe"

# A client that joins while the flood fills the service's queue may not get
# its advertisement in: the watcher joins after it.
wait_line "$work/flood1" "flood:" && wait_line "$work/flood2" "flood:" || fail "a flooding client did not end"
sed 's/^/[flood] /' "$work/flood1" "$work/flood2"
"$probe" 404 calibrations 1 20 >"$work/calibrations" 2>&1 || fail "a calibration was published at rest before its end"
sed 's/^/[calibrations] /' "$work/calibrations"

cannot_join id-in-use "$head" --params "$params"
grep -q 'Address already in use' "$work/id-in-use" || fail "id-in-use: the reason is not the id in use"
# With the kernel's bus router loaded (it serves every namespace) a join
# cannot lack it: the case is reported as not run (exit 77, a skip).
no_router_checked=0
if grep -q '^dms_router ' /proc/modules 2>/dev/null; then
  echo "SKIP: no-router: this kernel has the bus router loaded"
else
  no_router_checked=1
  cannot_join no-router env -u BUSLINE_ROUTER "$head" --params "$params"
fi

stop_service
grep -qE "^camera_head: [0-9]+ answer\(s\) dropped: the receiver's queue was full$" "$work/head" ||
  fail "the answers the flooders could not take were not counted"

echo "camera head clients: $failures failure(s)"
[ $failures -eq 0 ] || exit 1
[ $no_router_checked = 1 ] || exit 77
