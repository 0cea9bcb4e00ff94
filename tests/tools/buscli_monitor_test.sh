#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# buscli_monitor_test.sh BUSCLI CAMERA_HEAD HEAD_TOUR PARAMS DISSECTOR BUS_PEER:
# buscli monitor on the host router during the camera-head tour, inside
# the caller's private network namespace: every kind of message seen, the
# filters, the capture read back by tshark with the bus dissector, and no
# copy for a monitor of another user.
set -u
B=$1 head=$2 tour=$3 params=$4 dissector=$5 peer=$6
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
echo "$expect_kernel" | grep -q 'no bus router' && echo "$expect_kernel" | grep -q 'status 1' \
  || fail "monitor on the kernel router without one: $expect_kernel"

# Only root can run a process as another user; elsewhere the other-user
# checks are reported as not run (exit 77, a skip).
other_user_checked=0
if [ "$(id -u)" = 0 ]; then
  other_user_checked=1
  nobody="setpriv --reuid 65534 --regid 65534 --clear-groups"
  cat >"$work/tap.py" <<'PY'
# tap.py squat NAME...: listens on the names, prints the copies it got.
# tap.py connect COUNT NAME: COUNT connections to a monitor, the first
# sending a record not in the tap's form; holds them a second.
import socket, sys, time
if sys.argv[1] == "squat":
    ls = []
    for name in sys.argv[2:]:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        s.bind(b"\0" + name.encode())
        s.listen(8)
        s.setblocking(False)
        ls.append(s)
    print("ready", flush=True)
    got, conns, end = 0, [], time.time() + 3
    while time.time() < end:
        for s in ls:
            try:
                conns.append(s.accept()[0])
            except OSError:
                pass
        for c in conns:
            try:
                while c.recv(9000, socket.MSG_DONTWAIT):
                    got += 1
            except OSError:
                pass
        time.sleep(0.01)
    print(got, flush=True)
else:
    held = []
    for i in range(int(sys.argv[2])):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        s.connect(b"\0" + sys.argv[3].encode())
        held.append(s)
    try:
        held[0].send(b"not a tap record")
    except OSError:
        pass  # refused: the monitor closed it
    time.sleep(1)
PY
  name() { printf 'busline/t/%08x/%08x' "$1" "$2"; }
  # Another user listens on tap names, its own and this user's: the
  # senders see that the listener is not of their user and hand it nothing.
  $nobody /usr/bin/python3 "$work/tap.py" squat "$(name 0 4000000)" "$(name 65534 4000001)" >"$work/thief" 2>&1 &
  thief=$!
  ready "$work/thief" ready
  "$B" --id 720 listen --timeout 2 100 >/dev/null 2>&1 &
  sleep 0.3
  "$B" send 100 secret >/dev/null 2>&1
  "$B" sendto 720 100 secret >/dev/null 2>&1
  wait $thief
  [ "$(tail -n 1 "$work/thief")" = 0 ] || { fail "another user's listener got copies: $(cat "$work/thief")"; }
  wait

  # Another user holds the name a monitor is about to take: a clear error
  # naming who holds it.
  sh -c 'sleep 1; exec "$0" monitor' "$B" >/dev/null 2>"$work/squatted.err" &
  squatted=$!
  $nobody /usr/bin/python3 "$work/tap.py" squat "$(name 0 $squatted)" >"$work/squatter" 2>&1 &
  squatter=$!
  wait $squatted && fail "a monitor started on a name another user holds"
  grep -qE "^buscli: the tap name @$(name 0 $squatted) is held by uid 65534 \(pid $squatter, python3\)$" \
    "$work/squatted.err" || { fail "squatted name: no holder named"; cat "$work/squatted.err"; }
  wait $squatter

  # Another user's 300 connections are refused; of this user's 300 the
  # monitor takes 256 and refuses the rest; a record not in the tap's form
  # is refused; this user's traffic still gets through.
  start crowded "$B" monitor 100
  crowded=$last
  ready "$work/crowded.err" monitoring
  tap=$(name 0 $crowded)
  $nobody /usr/bin/python3 "$work/tap.py" connect 300 "$tap" || fail "another user's connections"
  /usr/bin/python3 "$work/tap.py" connect 300 "$tap" || fail "this user's connections"
  sleep 0.3
  "$B" --id 721 listen --timeout 2 100 >/dev/null 2>&1 &
  sleep 0.5
  "$B" sendto 721 100 through >/dev/null 2>&1
  sleep 0.5
  kill $crowded
  wait $crowded
  wait
  grep -q ' to 721 mid 100 len 7 "through"$' "$work/crowded" || { fail "crowded monitor: own traffic lost"; cat "$work/crowded"; }
  [ "$(grep 'senders refused' "$work/crowded.err" | tail -n 1)" = \
    "buscli: 344 senders refused (another user's, or more than 256)" ] || { fail "crowded monitor: refusals"; cat "$work/crowded.err"; }
  grep -q '^buscli: 1 records refused: not in the tap' "$work/crowded.err" || { fail "crowded monitor: forged record"; cat "$work/crowded.err"; }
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
# Several monitors at once: one more, with --to, and one whose capture
# goes to standard output, read by tshark.
start to311 "$B" monitor --to 311
to311=$last
ready "$work/to311.err" "monitoring"
("$B" monitor --pcap - 2>"$work/piped.err" | tshark -X lua_script:"$dissector" -r - -T fields -e busline.src \
  -e busline.dst -e busline.mid >"$work/piped" 2>"$work/piped.tshark") &
piped=$!
ready "$work/piped.err" "monitoring"
stop=hex:09000000000000000000000000000000
"$B" --id 311 call 310 4204 $stop --reply 4206 >/dev/null 2>&1 || fail "status call"
"$B" --id 311 call 310 4202 $stop --reply 4205 >/dev/null 2>&1 || fail "stop call"
sleep 0.3
kill "$replies" "$to311" $(pgrep -f "^$B monitor --pcap -$")
wait "$piped"

# Unicast commands and replies, multicast discovery, log records.
has "$work/all" '^20[0-9-]{8} [0-9:.]{12} from 311 to 310 mid 4203 len 16 hex:'
has "$work/all" ' from 310 to 311 mid 4205 len 12 hex:'
has "$work/all" ' from 310 to 311 mid 4206 len 44 hex:'
has "$work/all" ' from 310 to groups 0x1 mid 1 len [0-9]+ hex:'
has "$work/all" ' from 310 to 5000 mid 34 len 204 hex:'
# Each command's reply after the command.
awk '/ from 311 to 310 mid 420[0-4] / { asked++ } / from 310 to 311 mid 4205 / { if (++answered > asked) bad = 1 }
  END { exit bad || answered == 0 }' "$work/all" || { fail "a reply before its command"; grep ' 31[01] mid 420' "$work/all"; }
# Filters: mids 4204 and 4205 from 310, as JSON: the stop's reply alone,
# delivered, with its payload.
[ "$(wc -l <"$work/replies")" = 1 ] || { fail "filtered monitor: not one line"; cat "$work/replies"; }
grep -qE '^\{"time":"[0-9: .-]{23}","from":310,"port":310,"to":[0-9]+,"groups":0,"mid":4205,"len":12,"pid":[0-9]+,"uid":[0-9]+,"delivered":true,"hex":"[0-9a-f]{24}"(,"name":.*)?\}$' "$work/replies" \
  || { fail "filtered monitor: not the reply"; cat "$work/replies"; }
# ... decoded by the camera head's description (buscli built with json-c).
described=1
"$B" describe 2>&1 | grep -q 'built without json-c' && described=""
if [ -n "$described" ]; then
  grep -qE ',"name":"reply","fields":\{"seq":9,"axis":"pan","result":0\}\}$' "$work/replies" \
    || { fail "filtered monitor: reply not decoded"; cat "$work/replies"; }
fi
# --to: what went to 311 alone, the failed send to 799 with its outcome.
grep -v ' to 311 ' "$work/to311" | grep -q . && { fail "--to 311: other addressees"; cat "$work/to311"; }
grep -q ' from 310 to 311 mid 4205 len 12 hex:' "$work/to311" || { fail "--to 311: no reply"; cat "$work/to311"; }
# The capture on standard output: what the other monitors saw.
grep -q "^310	311	4205$" "$work/piped" || { fail "--pcap -: no reply"; cat "$work/piped" "$work/piped.tshark"; }
[ "$(wc -l <"$work/piped")" -ge 8 ] || { fail "--pcap -: too few packets"; cat "$work/piped"; }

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

# A send that failed is shown with its reason.
start failed "$B" monitor 100
failed=$last
ready "$work/failed.err" "monitoring"
"$B" sendto 799 100 lost >/dev/null 2>&1
sleep 0.3
kill $failed
wait $failed
grep -qE ' to 799 mid 100 len 4 "lost" \[not delivered: ECONNREFUSED, Connection refused\]$' "$work/failed" \
  || { fail "failed send: no outcome"; cat "$work/failed"; }

# A monitor that never reads: the bus goes on, its copies are dropped and
# counted; a monitor beside it sees every one of a flood's sends.
start stalled "$B" monitor 4300
stalled=$last
start reader "$B" monitor 4300
reader=$last
ready "$work/stalled.err" monitoring
ready "$work/reader.err" monitoring
kill -STOP $stalled
"$peer" flood 730 4300 3000 799 >/dev/null 2>&1 || fail "flood"
kill -CONT $stalled
sleep 0.8
kill $stalled $reader
wait $stalled $reader
grep -qE '^buscli: [1-9][0-9]* copies dropped: this monitor fell behind$' "$work/stalled.err" \
  || { fail "stalled monitor: no count"; cat "$work/stalled.err"; }
[ "$(grep -c ' from 730 to 799 mid 4300 len 4 hex:.* \[not delivered: ECONNREFUSED' "$work/reader")" = 3000 ] \
  || fail "reader: $(grep -c ' mid 4300 ' "$work/reader") of 3000 sends seen"
grep -q 'dropped' "$work/reader.err" && fail "reader lost copies: $(cat "$work/reader.err")"

echo "buscli monitor: $failures failures"
[ $failures -eq 0 ] || exit 1
[ $other_user_checked = 1 ] || exit 77
