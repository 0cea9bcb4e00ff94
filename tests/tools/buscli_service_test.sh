#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# buscli_service_test.sh BUSCLI CAMERA_HEAD PARAMS: buscli against the
# camera-head service on the host router, inside the caller's private
# network namespace: waiting for it, calling it, seeing its process.
set -u
B=$1 head=$2 params=$3
. "$(dirname "$0")/buscli_fixture.sh"

# Waiting for a service that is not up yet, by its id and by its mid.
"$B" wait 310 --timeout 10000 >"$work/wait_id" 2>&1 &
wait_id=$!
"$B" wait 4204 --timeout 10000 >"$work/wait_mid" 2>&1 &
wait_mid=$!
expect_status 1 "wait times out" "$B" wait 4204 --timeout 200
grep -q 'none advertising mid 4204 within 200 ms' "$work/err" || { fail "wait: no reason"; cat "$work/err"; }
"$B" logd --long >"$work/logd" 2>"$work/logd.err" &
pids="$!"
i=0
while ! grep -q 'collecting logs' "$work/logd.err" && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
"$head" --params "$params" >"$work/head" 2>&1 &
head_pid=$!
pids="$pids $head_pid"
wait $wait_id || { fail "wait 310: exit $?"; cat "$work/wait_id"; }
wait $wait_mid || { fail "wait 4204: exit $?"; cat "$work/wait_mid"; }

# The status request (seq 7) is answered on 4206 with the seq first.
request=hex:07000000000000000000000000000000
expect_status 0 "call status" "$B" call 310 4204 $request --reply 4206
grep -qE '^20[0-9-]{8} [0-9:.]{12} from 310 mid 4206 len 44 hex:07000000' "$work/out" || { fail "call: no answer line"; cat "$work/out"; }
[ "$(wc -l <"$work/out")" = 1 ] || { fail "call printed more than its answer"; cat "$work/out"; }
# Calls at once each get their own endpoint, and their answer.
for n in 1 2 3; do
  "$B" call 310 4204 hex:0${n}000000000000000000000000000000 --reply 4206 >"$work/call$n" 2>&1 &
  eval "call$n=\$!"
done
for n in 1 2 3; do
  eval "wait \$call$n" || { fail "call $n at once: exit $?"; cat "$work/call$n"; }
  grep -q "len 44 hex:0${n}000000" "$work/call$n" || { fail "call $n: not its answer"; cat "$work/call$n"; }
done
expect_status 0 "call --json" "$B" --json call 310 4204 $request --reply 4206
grep -qE '^\{"time":"[0-9: .-]{23}","from":310,"mid":4206,"len":44,"hex":"07000000[0-9a-f]{80}"\}$' "$work/out" \
  || { fail "call --json"; cat "$work/out"; }
expect_status 1 "call without an answer" "$B" call 310 4204 $request --reply 4300 --timeout 300
grep -q 'no answer from 310 on mid 4300 within 300 ms' "$work/err" || { fail "call time-out: no reason"; cat "$work/err"; }
expect_status 2 "call without --reply" "$B" call 310 4204 $request
expect_status 1 "call to nobody" "$B" call 399 4204 $request --reply 4206

# The process behind the endpoint.
expect_status 0 "neighbors" "$B" neighbors
grep -qP "^310: 420[0-4].*\tpid $head_pid camera_head$" "$work/out" || { fail "neighbors: no pid $head_pid"; cat "$work/out"; }
expect_status 0 "neighbors --json" "$B" neighbors --json
grep -qE "^\{\"id\":310,\"mids\":\[(42[0-9]{2},?)+\],\"pid\":$head_pid,\"process\":\"camera_head\"\}$" "$work/out" \
  || { fail "neighbors --json"; cat "$work/out"; }

# The collector names the process behind each record, its endpoint and its
# user, as the kernel vouches for them.
i=0
while ! grep -q 'camera head up' "$work/logd" && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
grep -qE "^20[0-9-]{8} [0-9:]{8}\.[0-9]{3} camera_head\[$head_pid\]@310,uid=$(id -u) info main\(\):[0-9]+ camera head up: " "$work/logd" \
  || { fail "logd --long: no sender"; cat "$work/logd" "$work/logd.err"; }

echo "buscli with a service: $failures failures"
[ $failures -eq 0 ]
