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

# The collector on the kernel router with its standard output into a pipe
# nobody reads: it collects every record into its store and --append,
# answers on the bus meanwhile, and logs reads the store beside it.
mkfifo /tmp/stalled.fifo
sleep 600 </tmp/stalled.fifo &
stalled_reader=$!
buscli logd --json --store /tmp/vm.store --append /tmp/vm.append >/tmp/stalled.fifo 2>/tmp/logd.err &
logd=$!
buscli wait 5000 --timeout 5000 >/dev/null 2>&1 || fail logd-starts "$(cat /tmp/logd.err)"
pad=$(printf '%0120d' 0)
# Paced, so that the sender's library does not give records up: what is
# tested is the collector's output, not its receive queue.
for chunk in 0 1 2 3 4 5 6 7 8 9; do
  seq $((chunk * 100 + 1)) $((chunk * 100 + 100)) | sed "s/^/$pad vm /" | buscli log --func vm >/dev/null 2>&1
  sleep 0.3
done
buscli wait 5000 --timeout 3000 && pass logd-answers-while-stalled || fail logd-answers-while-stalled
buscli log --level error "vm last" || fail logd-takes-while-stalled
i=0
while ! grep -q ' vm last"}$' /tmp/vm.append 2>/dev/null && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
kill -TERM $logd
wait $logd
kill $stalled_reader
collected=$(grep -c ' vm [0-9]*"}$' /tmp/vm.append)
stored=$(buscli logs --store /tmp/vm.store --grep ' vm [0-9]+$' | wc -l)
[ "$collected" -ge 500 ] && [ "$stored" = "$collected" ] && pass logd-collects-while-stalled \
  || fail logd-collects-while-stalled "$collected in --append, $stored stored"
grep -q 'standard output: not keeping up; records are lost until' /tmp/logd.err && pass logd-tells-stall \
  || fail logd-tells-stall "$(grep -v '^\[' /tmp/logd.err | head -5)"
buscli logs --store /tmp/vm.store --level error | grep -qE ' [+-][0-9]{4} .* error buscli\(\):0 vm last$' \
  && pass logs-reads-store || fail logs-reads-store "$(buscli logs --store /tmp/vm.store --level error 2>&1)"

echo "buscli vm: $failures failures"
[ $failures -eq 0 ]
