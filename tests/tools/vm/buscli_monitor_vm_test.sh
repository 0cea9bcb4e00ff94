#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# Runs inside the VM: buscli monitor on the kernel router (dms_router.ko
# and the monitor switch dms_monitor.ko): refused without privilege, every
# kind of datagram seen in the order sent with its outcome, by several
# monitors at once in text, JSON and pcap, and a monitor that never reads
# losing copies (counted) while the bus goes on.
failures=0
pass() { echo "PASS $1"; }
fail() { echo "FAIL $1${2:+: $2}"; failures=$((failures + 1)); }
unset BUSLINE_ROUTER
# busybox's setpriv cannot change ids: su to a user of our own.
grep -q '^nobody:' /etc/passwd 2>/dev/null || echo 'nobody:x:65534:65534:nobody:/:/bin/sh' >>/etc/passwd
nobody() { su -s /bin/sh nobody -c "$*"; }
# ready <file> <pattern>: up to 20 s
ready() {
  i=0
  while ! grep -q -- "$2" "$1" 2>/dev/null && [ $i -lt 400 ]; do sleep 0.05; i=$((i + 1)); done
  grep -q -- "$2" "$1"
}

insmod "$VM_MODULES/dms_router.ko" && pass router-loads || fail router-loads
buscli monitor >/dev/null 2>/tmp/noswitch.err && fail no-switch "ran without the switch" ||
  { grep -q 'load dms_monitor.ko' /tmp/noswitch.err && pass no-switch || fail no-switch "$(cat /tmp/noswitch.err)"; }
insmod "$VM_MODULES/dms_monitor.ko" && pass switch-loads || fail switch-loads

# Only CAP_NET_ADMIN: the router refuses the group, the switch its writers.
nobody buscli monitor >/dev/null 2>/tmp/nobody.err && fail unprivileged-refused "nobody monitored" ||
  { grep -q "takes CAP_NET_ADMIN (or root): the router's monitor group refused" /tmp/nobody.err && pass unprivileged-refused ||
    fail unprivileged-refused "$(cat /tmp/nobody.err)"; }
nobody 'exec 3</dev/dms_monitor' 2>/dev/null && pass switch-readable || fail switch-readable
nobody 'exec 3<>/dev/dms_monitor' 2>/dev/null && fail switch-write-refused "nobody opened it for writing" ||
  pass switch-write-refused

# Three monitors at once: text, JSON, the capture on standard output.
buscli monitor >/tmp/text 2>/tmp/text.err &
text=$!
buscli monitor --json >/tmp/json 2>/tmp/json.err &
json=$!
buscli monitor --pcap - >/tmp/cap.pcap 2>/tmp/cap.err &
cap=$!
for f in text json cap; do ready /tmp/$f.err monitoring || fail monitor-starts "$f: $(cat /tmp/$f.err)"; done
buscli logd --count 1 >/tmp/logd 2>/tmp/logd.err &
logd=$!
ready /tmp/logd.err 'collecting logs' || fail logd-starts "$(cat /tmp/logd.err)"
bus_peer echo 300 4100 >/tmp/echo.log 2>&1 &
echo=$!
ready /tmp/echo.log 'bus_peer: ready' || fail echo-starts "$(cat /tmp/echo.log)"
for seq in 01 02 03; do
  buscli --id 301 call 300 4100 hex:${seq}000000 --reply 4101 >/dev/null 2>&1 || fail "call-$seq"
done
buscli --id 301 send 4100 hex:04000000 >/dev/null 2>&1 || fail fan-out-sent
buscli sendto 799 100 lost >/dev/null 2>&1 && fail send-to-nobody "the send succeeded"
echo "on call" | buscli log --func oncall 2>/dev/null || fail log-pushed
wait $logd
sleep 1
kill $text $json $cap $echo
wait $echo
wait $text $json $cap || fail monitors-exit "$(cat /tmp/text.err /tmp/json.err /tmp/cap.err)"

# Each request before its answer, each answer after its request.
order=$(grep -E ' from 30[01] to 30[01] mid 410[01] ' /tmp/text | sed 's/.* mid \([0-9]*\) .*/\1/' | tr '\n' ' ')
[ "$order" = "4100 4101 4100 4101 4100 4101 4100 4101 " ] && pass request-before-answer || fail request-before-answer "$order"
grep -qE ' from 300 to groups 0x1 mid 1 len [0-9]+ hex:' /tmp/text && pass reserved-multicast || fail reserved-multicast
grep -qE ' from 301 to 300 mid 4100 len 4 hex:04000000$' /tmp/text && pass fan-out || fail fan-out
grep -qE ' to 799 mid 100 len 4 "lost" \[not delivered: ECONNREFUSED' /tmp/text && pass not-delivered ||
  fail not-delivered "$(grep ' to 799 ' /tmp/text)"
grep -qE ' to 5000 mid 34 len 204 hex:' /tmp/text && pass log-record || fail log-record
grep ' from 301 to 300 mid 4100 ' /tmp/text | grep -q '\[' && fail delivered-plain "a delivered request marked"
[ "$(wc -l </tmp/json)" = "$(wc -l </tmp/text)" ] && pass json-same-count ||
  fail json-same-count "$(wc -l </tmp/json) JSON, $(wc -l </tmp/text) text"
grep -q '"to":799,"groups":0,"mid":100,"len":4,"pid":[0-9]*,"uid":0,"delivered":false,"errno":111,"error":"ECONNREFUSED","hex":"6c6f7374","text":"lost"}' /tmp/json &&
  pass json-outcome-payload || fail json-outcome-payload "$(grep '"to":799' /tmp/json)"
grep -q '"mid":4100,.*"delivered":true,"hex":"' /tmp/json && pass json-delivered || fail json-delivered
[ "$(od -A n -t x1 -N 4 /tmp/cap.pcap | tr -d ' ')" = d4c3b2a1 ] && pass pcap-stdout ||
  fail pcap-stdout "$(od -A n -t x1 -N 16 /tmp/cap.pcap)"
# Every copy a packet: 24 bytes of file header, 32 per packet beside the datagrams.
sum=$(sed -n 's/.* len \([0-9]*\) .*/\1/p' /tmp/text | awk '{ s += 32 + 16 + 24 + int(($1 + 3) / 4) * 4 } END { print s + 24 }')
[ "$(wc -c </tmp/cap.pcap)" = "$sum" ] && pass pcap-every-copy || fail pcap-every-copy "$(wc -c </tmp/cap.pcap) bytes, want $sum"

# A monitor that never reads: the bus goes on, its copies are dropped and
# counted; a monitor beside it sees every one of a flood's sends.
buscli monitor 4300 >/tmp/stalled 2>/tmp/stalled.err &
stalled=$!
buscli monitor 4300 >/tmp/reader 2>/tmp/reader.err &
reader=$!
ready /tmp/stalled.err monitoring && ready /tmp/reader.err monitoring || fail monitor-starts
kill -STOP $stalled
bus_peer flood 730 4300 3000 799 || fail flood
kill -CONT $stalled
sleep 2
kill $stalled $reader
wait $stalled $reader
grep -qE '^buscli: [1-9][0-9]* copies dropped: this monitor fell behind' /tmp/stalled.err && pass stalled-counted ||
  fail stalled-counted "$(cat /tmp/stalled.err)"
seen=$(grep -c ' from 730 to 799 mid 4300 len 4 hex:.* \[not delivered: ECONNREFUSED' /tmp/reader)
[ "$seen" = 3000 ] && pass reader-sees-all || fail reader-sees-all "$seen of 3000 sends seen"
grep -q 'copies dropped' /tmp/reader.err && fail reader-no-loss "$(cat /tmp/reader.err)"

rmmod dms_monitor && pass switch-unloads || fail switch-unloads
rmmod dms_router && pass router-unloads || fail router-unloads
dmesg | kernel-log-scan && pass kernel-log-clean || fail kernel-log-clean
echo "buscli monitor vm: $failures failures"
[ $failures -eq 0 ]
