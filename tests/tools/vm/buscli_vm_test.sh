#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# Runs inside the VM: buscli on the kernel router (dms_router.ko on
# netlink protocol 30): the hint without a router, and with it neighbors
# with the process behind each port, call and wait.
failures=0
pass() { echo "PASS $1"; }
fail() { echo "FAIL $1${2:+: $2}"; failures=$((failures + 1)); }
unset BUSLINE_ROUTER

if buscli neighbors >/tmp/none.out 2>/tmp/none.err; then
  fail no-router-hint "neighbors ran without a router"
else
  grep -q 'no bus router.*dms_router.ko' /tmp/none.err && pass no-router-hint || fail no-router-hint "$(cat /tmp/none.err)"
fi

insmod "$VM_MODULES/dms_router.ko" && pass router-loads || fail router-loads

buscli --id 701 listen --count 1 100 >/tmp/listener.out 2>/tmp/listener.err &
listener=$!
buscli wait 701 --timeout 5000 && pass wait-by-id || fail wait-by-id
buscli neighbors >/tmp/neighbors.out 2>/dev/null
printf '701: 100\tpid %s buscli\n' $listener | cmp -s - /tmp/neighbors.out && pass neighbors-pid \
  || fail neighbors-pid "$(cat /tmp/neighbors.out)"
buscli call 701 100 ping --reply 101 --timeout 300 >/tmp/call.out 2>&1
grep -q 'no answer from 701 on mid 101 within 300 ms' /tmp/call.out && pass call-times-out \
  || fail call-times-out "$(cat /tmp/call.out)"
wait $listener
grep -q 'mid 100 len 4 "ping"' /tmp/listener.out && pass call-request-arrives || fail call-request-arrives "$(cat /tmp/listener.out)"

echo "buscli vm: $failures failures"
[ $failures -eq 0 ]
