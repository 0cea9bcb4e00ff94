#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# Runs inside the VM: buscli on the kernel router (dms_router.ko on
# netlink protocol 30): the hint without a router, and with it neighbors
# with the process behind each port, call and wait, by mid and by name.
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

# By the camera head's description (BUSLINE_SERVICES), against a
# stand-in for endpoint 310 that only reads: describe names its mid, a call
# by name sends the described request, decoded where it arrives.
buscli --id 310 listen --count 1 4204 >/tmp/standin.out 2>/tmp/standin.err &
standin=$!
buscli wait --mid 4204 --timeout 5s && pass wait-by-mid || fail wait-by-mid
buscli describe 310 >/tmp/describe.out 2>&1
grep -q '^  4204 status: ' /tmp/describe.out && pass describe-by-description || fail describe-by-description "$(cat /tmp/describe.out)"
buscli call 310 status seq=77 --timeout 300ms >/tmp/named.out 2>&1
grep -q 'no answer from 310 on mid 4206 within 300 ms' /tmp/named.out && pass call-by-name-times-out \
  || fail call-by-name-times-out "$(cat /tmp/named.out)"
wait $standin
grep -q 'mid 4204 len 16 hex:4d000000000000000000000000000000 {status seq=77}$' /tmp/standin.out && pass call-by-name-request \
  || fail call-by-name-request "$(cat /tmp/standin.out)"
if buscli send 4321 x --strict >/dev/null 2>/tmp/strict.err; then
  fail send-strict "status 0 with nobody listening"
else
  grep -q 'no endpoint listens to mid 4321' /tmp/strict.err && pass send-strict || fail send-strict "$(cat /tmp/strict.err)"
fi

echo "buscli vm: $failures failures"
[ $failures -eq 0 ]
