#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# buscli_monitor_test.sh BUSCLI CAMERA_HEAD HEAD_TOUR PARAMS DISSECTOR:
# buscli monitor on the host router during the camera-head tour, inside
# the caller's private network namespace: every kind of message seen, the
# filters, the capture read back by tshark with the bus dissector, and no
# copy for a monitor of another user.
set -u
B=$1 head=$2 tour=$3 params=$4 dissector=$5
command -v tshark >/dev/null || { echo "tshark missing (scripts/install-deps.sh test installs it)"; exit 1; }
. "$(dirname "$0")/buscli_fixture.sh"
chmod 755 "$work"
has() { grep -qE -- "$2" "$1" || { fail "no line /$2/ in $1"; }; }
# ready <file> <pattern>: waits up to 5 s for the pattern
ready() {
  i=0
  while ! grep -q -- "$2" "$1" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
  grep -q -- "$2" "$1" || fail "not ready: $1"
}

expect_kernel=$("$B" --router kernel monitor 2>&1; echo "status $?")
echo "$expect_kernel" | grep -q 'does not pass the bus' && echo "$expect_kernel" | grep -q 'status 1' \
  || fail "monitor on the kernel router: $expect_kernel"

if [ "$(id -u)" = 0 ]; then
  # Another user takes this user's tap name first: the senders see that
  # the listener is not of their user and hand it nothing.
  cat >"$work/thief.py" <<'PY'
import os, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
s.bind(b"\0busline/t/%08x" % int(sys.argv[1]))
s.listen(8)
s.settimeout(3)
got = 0
try:
    while True:
        c, _ = s.accept()
        c.settimeout(0.5)
        try:
            while c.recv(9000):
                got += 1
        except OSError:
            pass
except OSError:
    pass
print(got, flush=True)
PY
  setpriv --reuid 65534 --regid 65534 --clear-groups /usr/bin/python3 "$work/thief.py" "$(id -u)" >"$work/thief" 2>&1 &
  thief=$!
  sleep 0.5
  "$B" --id 720 listen --timeout 2 100 >/dev/null 2>&1 &
  sleep 0.3
  "$B" send 100 secret >/dev/null 2>&1
  "$B" sendto 720 100 secret >/dev/null 2>&1
  wait $thief
  [ "$(cat "$work/thief")" = 0 ] || { fail "another user's listener got copies: $(cat "$work/thief")"; }
  wait
fi

start all "$B" monitor --pcap "$work/tour.pcap"
all=$last
ready "$work/all.err" "monitoring"
start logd "$B" logd
ready "$work/logd.err" "collecting logs"
start head "$head" --params "$params"
"$B" wait 310 --timeout 5000 2>/dev/null || fail "camera head not up"
"$tour" >"$work/tour" 2>&1 || { fail "tour: exit $?"; cat "$work/tour"; }
sleep 0.3
kill "$all"
wait "$all" || fail "monitor: exit $?"

start replies "$B" monitor 4204 4205 --from 310 --json
replies=$last
ready "$work/replies.err" "monitoring"
# One monitor per user at a time.
"$B" monitor >/dev/null 2>"$work/second.err" && fail "a second monitor of the same user started"
grep -q "another monitor of this user runs" "$work/second.err" || { fail "second monitor: no reason"; cat "$work/second.err"; }
stop=hex:09000000000000000000000000000000
"$B" call 310 4204 $stop --reply 4206 >/dev/null 2>&1 || fail "status call"
"$B" call 310 4202 $stop --reply 4205 >/dev/null 2>&1 || fail "stop call"
sleep 0.3
kill "$replies"

# Unicast commands and replies, multicast discovery, log records.
has "$work/all" '^20[0-9-]{8} [0-9:.]{12} from 311 to 310 mid 4203 len 16 hex:'
has "$work/all" ' from 310 to 311 mid 4205 len 12 hex:'
has "$work/all" ' from 310 to 311 mid 4206 len 44 hex:'
has "$work/all" ' from 310 to groups 0x1 mid 1 len [0-9]+ hex:'
has "$work/all" ' from 310 to 5000 mid 34 len 204 hex:'
# Filters: mids 4204 and 4205 from 310, as JSON: the stop's reply alone.
[ "$(wc -l <"$work/replies")" = 1 ] || { fail "filtered monitor: not one line"; cat "$work/replies"; }
grep -qE '^\{"time":"[0-9: .-]{23}","from":310,"port":310,"to":[0-9]+,"groups":0,"mid":4205,"len":12[,}]' "$work/replies" \
  || { fail "filtered monitor: not the reply"; cat "$work/replies"; }
# ... decoded by the camera head's description (buscli built with json-c).
described=1
"$B" describe 2>&1 | grep -q 'built without json-c' && described=""
if [ -n "$described" ]; then
  grep -qE ',"name":"reply","fields":\{"seq":9,"axis":"pan","result":0\}\}$' "$work/replies" \
    || { fail "filtered monitor: reply not decoded"; cat "$work/replies"; }
fi

# The capture through tshark and the dissector: mids and lengths, and a
# log record's text.
tshark -X lua_script:"$dissector" -r "$work/tour.pcap" -T fields -e busline.src -e busline.dst -e busline.mid \
  -e busline.len -e busline.log.text >"$work/fields" 2>"$work/tshark.err" || { fail "tshark: exit $?"; cat "$work/tshark.err"; }
[ "$(wc -l <"$work/fields")" = "$(grep -c ' mid ' "$work/all")" ] || fail "capture and monitor differ in count"
has "$work/fields" "^311	310	4203	16	$"
has "$work/fields" "^310	311	4205	12	$"
has "$work/fields" "^310	311	4206	44	$"
has "$work/fields" "^310	5000	34	204	camera head up: "
tshark -X lua_script:"$dissector" -r "$work/tour.pcap" 2>/dev/null | grep -q 'Malformed' && fail "tshark: malformed frames"

# The dissector is written from the descriptions the monitor decodes by:
# frame by frame, the capture's fields are the monitor's.
if [ -n "$described" ]; then
  has "$work/all" ' mid 4205 len 12 hex:[0-9a-f]+ \{reply seq=[0-9]+ axis=(pan|tilt) result=0\}$'
  has "$work/all" ' mid 4205 len 12 hex:[0-9a-f]+ \{reply seq=[0-9]+ axis=pan result=-22 EINVAL\}$'
  has "$work/all" ' mid 4206 len 44 hex:[0-9a-f]+ \{head_status seq=[0-9]+ axis\[0\]\.steps=-?[0-9]+ steps axis\[0\]\.angle=-?[0-9]+\.[0-9] deg '
  sed -E 's/^.* hex:[0-9a-f]* \{([a-z_0-9]+) (.*)\}$/\1 \2/; t; s/.*//' "$work/all" >"$work/decoded.monitor"
  tshark -X lua_script:"$dissector" -r "$work/tour.pcap" -T fields -E separator=' ' -e busline.message -e busline.fields \
    2>>"$work/tshark.err" | sed 's/^ $//' >"$work/decoded.tshark"
  [ "$(grep -c . "$work/decoded.monitor")" -ge 10 ] || { fail "monitor decoded few messages"; cat "$work/decoded.monitor"; }
  cmp -s "$work/decoded.monitor" "$work/decoded.tshark" \
    || { fail "dissector and monitor decode differently"; diff "$work/decoded.monitor" "$work/decoded.tshark" | head -20; }
fi

echo "buscli monitor: $failures failures"
[ $failures -eq 0 ]
