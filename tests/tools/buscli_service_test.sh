#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# buscli_service_test.sh BUSCLI CAMERA_HEAD PARAMS: buscli against the
# camera-head service on the host router, inside the caller's private
# network namespace: waiting for it, calling it, seeing its process.
set -u
B=$1 head=$2 params=$3
. "$(dirname "$0")/buscli_fixture.sh"

described=1
"$B" describe 2>&1 | grep -q 'built without json-c' && described=""

# An answer is taken only from the endpoint called, and by name only with
# the request's seq: a stand-in for the service (endpoint 310 that only
# reads) takes the request; then another endpoint, and 310 with another
# seq, send on the answer's mid before 310 answers.
status_of() { # <seq> <steps of axis 0>: a head_status payload
  printf 'hex:%02x000000%02x000000' "$1" "$2"; printf '%072d' 0
}
if [ -n "$described" ]; then
  start standin "$B" --id 310 listen --count 1 4204
  expect_line "$work/standin.err" "listening as endpoint 310"
  start named "$B" --id 722 call 310 status seq=77 --timeout 5s
  named=$last
  wait "$(echo "$pids" | awk '{print $1}')" 2>/dev/null
  grep -q ' from 722 mid 4204 len 16 hex:4d000000000000000000000000000000 {status seq=77}$' "$work/standin" \
    || { fail "call by name: not the described request"; cat "$work/standin" "$work/standin.err"; }
  "$B" --id 721 sendto 722 4206 "$(status_of 77 11)" >/dev/null 2>&1 || fail "forger's send"
  "$B" --id 310 sendto 722 4206 "$(status_of 5 12)" >/dev/null 2>&1 || fail "other seq's send"
  "$B" --id 310 sendto 722 4206 "$(status_of 77 13)" >/dev/null 2>&1 || fail "the answer's send"
  wait $named || { fail "call by name with forged answers: exit $?"; cat "$work/named" "$work/named.err"; }
  grep -qx '  axis\[0\].steps: 13 steps' "$work/named" && grep -qx '  seq: 77' "$work/named" \
    || { fail "call by name took another answer"; cat "$work/named"; }
  pids=""
fi
start standin "$B" --id 310 listen --count 1 4204
expect_line "$work/standin.err" "listening as endpoint 310"
start raw "$B" --id 724 call 310 4204 hex:07000000000000000000000000000000 --reply 4206 --timeout 5s
raw=$last
wait "$(echo "$pids" | awk '{print $1}')" 2>/dev/null
"$B" --id 721 sendto 724 4206 "$(status_of 7 11)" >/dev/null 2>&1 || fail "forger's send"
"$B" --id 310 sendto 724 4206 "$(status_of 7 13)" >/dev/null 2>&1 || fail "the answer's send"
wait $raw || { fail "raw call with a forged answer: exit $?"; cat "$work/raw" "$work/raw.err"; }
grep -q 'from 310 mid 4206 len 44 hex:070000000d000000' "$work/raw" || { fail "raw call took another's answer"; cat "$work/raw"; }
pids=""
# A message of another size than described is shown as it is, not decoded.
if [ -n "$described" ]; then
  start short "$B" --id 725 listen --count 2 4206
  expect_line "$work/short.err" "listening as endpoint 725"
  "$B" --id 310 sendto 725 4206 hex:0100000002000000 >/dev/null 2>&1 || fail "short status's send"
  "$B" --id 310 sendto 725 4206 "$(status_of 1 2)00000000" >/dev/null 2>&1 || fail "long status's send"
  wait_lines "$work/short" 2
  grep -q ' from 310 mid 4206 len 8 hex:0100000002000000$' "$work/short" && grep -q ' len 48 hex:0100000002000000[0]*$' "$work/short" \
    || { fail "a status of another size decoded"; cat "$work/short"; }
  pids=""
fi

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

# Waiting by id alone and by mid alone: 4204 is a mid of 310, not an id.
expect_status 0 "wait --id" "$B" wait --id 310 --timeout 2s
expect_status 0 "wait --mid" "$B" wait --mid 4204 --timeout 2s
expect_status 1 "wait --id of a mid" "$B" wait --id 4204 --timeout 300ms
grep -q 'no endpoint 4204 within 300 ms' "$work/err" || { fail "wait --id: reason"; cat "$work/err"; }
expect_status 1 "wait --mid of an id" "$B" wait --mid 4300 --timeout 300ms
grep -q 'none advertising mid 4300 within 300 ms' "$work/err" || { fail "wait --mid: reason"; cat "$work/err"; }

if [ -n "$described" ]; then
  # What 310 listens to, by its description; a mid none describes.
  expect_status 0 "describe 310" "$B" describe 310
  grep -q '^310 camera_head: ' "$work/out" && grep -q '^  4204 status: ' "$work/out" \
    && grep -q '^      answer 4205 reply: seq u32, axis u32 {pan=0 tilt=1}, result i32 error$' "$work/out" \
    || { fail "describe 310"; cat "$work/out"; }
  start other "$B" --id 730 listen --timeout 5 4321
  expect_line "$work/other.err" "listening as endpoint 730"
  expect_status 0 "describe an undescribed endpoint" "$B" describe 730
  grep -qx '730 (no description names this endpoint)' "$work/out" && grep -qx '  4321 (no description)' "$work/out" \
    || { fail "describe 730"; cat "$work/out"; }
  expect_status 0 "describe --json" "$B" describe 310 --json
  python3 -c 'import json,sys; d=json.load(sys.stdin); m={x["mid"]: x for x in d["mids"]}; assert d["service"]=="camera_head" and m[4204]["name"]=="status" and m[4204]["answer"]["name"]=="head_status", d' \
    <"$work/out" || { fail "describe --json"; cat "$work/out"; }
  expect_status 1 "describe a missing endpoint" "$B" describe 799 --wait 100

  # Calls by name: fields by name in their units, enumerations by name,
  # the answer decoded; a refusal decodes to its error's name, status 1.
  expect_status 0 "call status" "$B" call 310 status
  head -n 1 "$work/out" | grep -qx 'head_status from 310' && grep -qx '  axis\[1\].max_angle: 90.0 deg' "$work/out" \
    || { fail "call status: not decoded"; cat "$work/out"; }
  expect_status 0 "call status --json" "$B" call 310 status seq=5 --json
  python3 -c 'import json,sys; d=json.load(sys.stdin); assert d["seq"]==5 and d["axis"][0]["present"]=="yes" and d["axis"][1]["max_angle"]==90.0, d' \
    <"$work/out" || { fail "call status --json"; cat "$work/out"; }
  [ "$(wc -l <"$work/out")" = 1 ] || { fail "call --json: not one object"; cat "$work/out"; }
  start published "$B" listen 4206 --count 1 --timeout 10
  expect_line "$work/published.err" "listening as endpoint"
  expect_status 0 "call move_abs" "$B" call 310 move_abs axis=tilt value=1.5 speed=20
  grep -qx '  axis: tilt' "$work/out" && grep -qx '  result: 0' "$work/out" || { fail "call move_abs"; cat "$work/out"; }
  wait_lines "$work/published" 1
  grep -qE ' mid 4206 len 44 hex:00000000[0-9a-f]+ \{head_status seq=0 .* axis\[1\]\.angle=1\.[0-9] deg ' "$work/published" \
    || { fail "listen: published status not decoded"; cat "$work/published"; }
  # The unit may be written as describe shows it; another unit is no number.
  expect_status 0 "call with units" "$B" call 310 move_abs axis=pan value=0.0deg "speed=20 deg/s"
  grep -qx '  result: 0' "$work/out" || { fail "call with units"; cat "$work/out" "$work/err"; }
  expect_status 2 "call with another unit" "$B" call 310 move_abs axis=pan value=1rad
  expect_status 1 "call out of range" "$B" call 310 move_abs axis=pan value=1000
  grep -qx '  result: -22 EINVAL' "$work/out" || { fail "refusal not decoded"; cat "$work/out"; }
  grep -q '^buscli: endpoint 310 refused move_abs' "$work/err" || { fail "refusal: no reason"; cat "$work/err"; }
  expect_status 1 "call out of range --json" "$B" call 310 move_abs axis=pan value=1000 --json
  grep -q '"result":-22,"result_name":"EINVAL"' "$work/out" || { fail "refusal --json"; cat "$work/out"; }
  # Usage errors, before anything is sent. <what>|<complaint>|<arguments>
  while IFS='|' read -r what says args; do
    # shellcheck disable=SC2086 # the words are the point
    expect_status 2 "$what" "$B" $args
    grep -qF -- "$says" "$work/err" || { fail "$what: no '$says'"; cat "$work/err"; }
  done <<CASES
unknown request|no description has a request 'spin' for endpoint 310|call 310 spin
not a request|no description has a request 'reply' for endpoint 310|call 310 reply
unknown field|move_abs has no field 'angle'|call 310 move_abs angle=5
too many decimals|value takes at most 1 decimal: '1.25'|call 310 move_abs value=1.25
out of the type|axis is a u32: not 'yaw' (or one of pan tilt)|call 310 move_abs axis=yaw
beyond 32 bits|value is a i32 in deg: not '300000000'|call 310 move_abs value=300000000
given twice|axis given twice|call 310 move_abs axis=pan axis=tilt
padding|unused is padding|call 310 stop unused=1
no value|'axis' is not FIELD=VALUE|call 310 stop axis
raw reply with a name|not --reply|call 310 status --reply 4206
CASES
fi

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
