#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# buscli_logd_test.sh BUSCLI: the log collector's outputs when they stall,
# refuse or fail (a TCP receiver that never reads, a syslog reader that
# never reads, a paused pipe, an address that never answers, UDP without a
# receiver, a receiver that closes, a full disk), what it writes for text
# that is not plain ASCII, and where --append refuses to go. Real processes
# on the host router and real sockets on loopback, inside the caller's
# private network namespace.
set -u
B=$1
. "$(dirname "$0")/buscli_fixture.sh"

# A receiver of the test's own: tcp-sink PORT never reads until the file
# $work/go exists, then counts the octet-counted frames it got (and the
# distinct "rec N" texts) into $work/<name>.count; tcp-closing reads 100
# frames per connection, closing after each hundred; udp counts datagrams.
cat >"$work/sink.py" <<'PY'
import os, socket, sys, time, re
kind, port, name, work = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
def frames(data):
    out = []
    while data:
        sp = data.find(b" ")
        if sp < 0: break
        n = int(data[:sp])
        if len(data) < sp + 1 + n: break  # cut short by a reset: not delivered
        out.append(data[sp + 1:sp + 1 + n]); data = data[sp + 1 + n:]
    return out
def done(got):
    texts = set(m.group(0) for m in (re.search(rb"rec [0-9]+$", g) for g in got) if m)
    with open(f"{work}/{name}.count.tmp", "w") as f:
        f.write(f"{len(got)} {len(texts)}\n")
    os.rename(f"{work}/{name}.count.tmp", f"{work}/{name}.count")
if kind == "udp":
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", port))
    open(f"{work}/{name}.ready", "w").close()
    s.settimeout(0.5); got = []
    while True:
        try: got.append(s.recv(4096))
        except socket.timeout:
            if os.path.exists(f"{work}/go"): break
    with open(f"{work}/{name}.data", "wb") as f: f.write(b"\n".join(got))
    done(got); sys.exit(0)
if kind == "unix":
    s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM); s.bind(f"{work}/{name}.sock")
    open(f"{work}/{name}.ready", "w").close()
    while not os.path.exists(f"{work}/go"): time.sleep(0.05)
    s.setblocking(False); got = []
    while True:
        try: got.append(s.recv(4096))
        except BlockingIOError: break
    done(got); sys.exit(0)
l = socket.socket(); l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
l.bind(("127.0.0.1", port)); l.listen(0 if kind == "silent" else 4)
if kind == "silent":
    # The accept queue full: the kernel drops every further SYN unanswered.
    fill = [socket.create_connection(("127.0.0.1", port)) for _ in range(2)]
open(f"{work}/{name}.ready", "w").close()
if kind == "silent":
    while not os.path.exists(f"{work}/go"): time.sleep(0.1)
    sys.exit(0)
if kind == "tcp-sink":
    c, _ = l.accept()
    while not os.path.exists(f"{work}/go"): time.sleep(0.05)
    c.settimeout(0.5); data = b""
    while True:
        try: chunk = c.recv(65536)
        except (socket.timeout, ConnectionResetError): break
        if not chunk: break
        data += chunk
    done(frames(data)); sys.exit(0)
got = []
for round in range(4):
    c, _ = l.accept(); data = b""
    while len(frames(data)) < 100:
        chunk = c.recv(65536)
        if not chunk: break
        data += chunk
    got += frames(data)
    with open(f"{work}/{name}.rounds", "a") as f: f.write(f"{len(got)}\n")
    c.close()
done(got)
PY
# sink NAME KIND PORT: starts a receiver and waits until it listens.
sink() {
  python3 "$work/sink.py" "$2" "$3" "$1" "$work" >"$work/$1.out" 2>&1 &
  pids="$pids $!"
  i=0
  while [ ! -e "$work/$1.ready" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
}
# count_of NAME: waits for the receiver's "FRAMES DISTINCT" line
count_of() {
  i=0
  while [ ! -e "$work/$1.count" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
  cat "$work/$1.count" 2>/dev/null || echo "none none"
}
# lost_of FILE WHAT: the "WHAT: N records not delivered" count, 0 without
lost_of() {
  sed -n "s|^buscli: $2: \([0-9]*\) records not delivered\$|\1|p" "$1" | awk '{s += $1} END {print s + 0}'
}
records() { seq "$1" "$2" | sed 's/^/rec /'; }
start_logd() { # NAME ARGS...: a collector (40 s at most), its output in $work/NAME
  name=$1; shift
  "$B" logd --timeout 40 "$@" >"$work/$name" 2>"$work/$name.err" &
  logd=$!
  pids="$pids $logd"
  expect_line "$work/$name.err" "collecting logs as endpoint 5000"
}

# --- every output stalled at once ------------------------------------------
# A TCP receiver that accepts and never reads, a syslog reader that never
# reads, standard output into a pipe nobody reads: the collector collects
# every record into --append, answers the bus meanwhile, drops and counts
# what the outputs could not take, tells each outage once, and every record
# it took is accounted for: received, or counted as not delivered. (The
# count is of what the collector took: on a loaded machine the sender's
# library may give up a record the collector did not read within its send
# time-out.)
sink stalled tcp-sink 5601
sink syslog unix 0
pad=$(printf '%0120d' 0)
( "$B" logd --timeout 60 --forward 127.0.0.1:5601/tcp --syslog-socket "$work/syslog.sock" \
    --append "$work/stalled.file" 2>"$work/stalled.err" &
  echo $! >"$work/stalled.pid"
  wait $!
  echo $? >"$work/stalled.status" ) | { while [ ! -e "$work/go" ]; do sleep 0.1; done; cat >"$work/stalled.out"; } &
stalled_job=$!
expect_line "$work/stalled.err" "collecting logs as endpoint 5000"
seq 1 1500 | sed "s/^/$pad rec /" | "$B" log --func stalled >"$work/push.out" 2>"$work/push.err" \
  || echo "stalled: the sender gave up records (status $?): $(tail -n 1 "$work/push.err")"
expect_status 0 "wait 5000 while every output is stalled" timeout 10 "$B" wait 5000 --timeout 3000
expect_status 0 "log while every output is stalled" "$B" log --wait 2000 "$pad rec 1501"
expect_line "$work/stalled.file" " rec 1501$"
kill -TERM "$(cat "$work/stalled.pid")"
i=0
while [ ! -e "$work/stalled.status" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
touch "$work/go"
wait $stalled_job
total=$(grep -c ' rec [0-9]*$' "$work/stalled.file")
[ "$(cat "$work/stalled.status" 2>/dev/null)" = 1 ] || { fail "stalled: logd exit $(cat "$work/stalled.status" 2>/dev/null), want 1 (records lost)"; cat "$work/stalled.err"; }
[ "$total" -ge 1000 ] || { fail "stalled: only $total records reached the collector's --append"; cat "$work/stalled.err"; }
set -- $(count_of stalled)
tcp_got=$1 tcp_lost=$(lost_of "$work/stalled.err" 127.0.0.1:5601/tcp)
[ $((tcp_got + tcp_lost)) = $total ] && [ "$2" = "$tcp_got" ] || fail "stalled tcp: $tcp_got received ($2 distinct) + $tcp_lost counted, want $total"
[ "$tcp_lost" -gt 0 ] || fail "stalled tcp: nothing lost to a receiver that never read"
set -- $(count_of syslog)
sys_got=$1 sys_lost=$(lost_of "$work/stalled.err" "$work/syslog.sock")
[ $((sys_got + sys_lost)) = $total ] || fail "stalled syslog: $sys_got received + $sys_lost counted, want $total"
out_got=$(grep -c ' rec [0-9]*$' "$work/stalled.out")
out_lost=$(lost_of "$work/stalled.err" "standard output")
[ $((out_got + out_lost)) = $total ] || fail "stalled stdout: $out_got printed + $out_lost counted, want $total"
# Each outage told once as it begins and once as it ends (a receiver whose
# buffer grows may take records again for a while).
for what in 127.0.0.1:5601/tcp "$work/syslog.sock" "standard output"; do
  began=$(grep -c "^buscli: $what: .*records are lost until" "$work/stalled.err")
  ended=$(grep -c "^buscli: $what: delivering again" "$work/stalled.err")
  [ "$began" -ge 1 ] && [ $((began - ended)) -ge 0 ] && [ $((began - ended)) -le 1 ] \
    || { fail "stalled: '$what' outages told $began times, ended $ended times"; cat "$work/stalled.err"; }
done
echo "stalled: tcp $tcp_got+$tcp_lost, syslog $sys_got+$sys_lost, stdout $out_got+$out_lost of $total collected"
rm -f "$work/go"

# --- an address that never answers ---------------------------------------
# A listener whose accept queue is full drops every SYN: the connect must
# not hold up the collector, which prints every record at once, answers
# the bus and ends on time.
sink silent silent 5600
start_logd silent --count 201 --forward 127.0.0.1:5600/tcp
began=$(date +%s)
records 1 200 | "$B" log --func silent >/dev/null 2>&1
expect_status 0 "wait 5000 while connecting nowhere" timeout 10 "$B" wait 5000 --timeout 3000
expect_status 0 "log while connecting nowhere" "$B" log "rec 201"
wait $logd
st=$?
[ $(($(date +%s) - began)) -le 8 ] || fail "silent address: the collector took $(($(date +%s) - began)) s"
[ $st = 1 ] || fail "silent address: logd exit $st, want 1"
[ "$(grep -c ' rec [0-9]*$' "$work/silent")" = 201 ] || fail "silent address: $(wc -l <"$work/silent") of 201 printed"
[ "$(lost_of "$work/silent.err" 127.0.0.1:5600/tcp)" = 201 ] || { fail "silent address: not 201 counted"; cat "$work/silent.err"; }
touch "$work/go"
sleep 0.2
rm -f "$work/go"

# --- UDP without a receiver, then with one ----------------------------------
# Each refused datagram counted, one line for the outage and one when
# records go through again.
start_logd udp --count 100 --forward 127.0.0.1:5602/udp
records 1 50 | "$B" log --func udp >/dev/null 2>&1
expect_line "$work/udp" " rec 50$"
sleep 0.3
sink udp udp 5602
sleep 0.6
records 51 100 | "$B" log --func udp >/dev/null 2>&1
wait $logd
st=$?
touch "$work/go"
set -- $(count_of udp)
[ $st = 1 ] || fail "udp: logd exit $st, want 1"
[ "$(lost_of "$work/udp.err" 127.0.0.1:5602/udp)" = 50 ] && [ "$1" = 50 ] \
  || { fail "udp: $1 received, $(lost_of "$work/udp.err" 127.0.0.1:5602/udp) counted, want 50 and 50"; cat "$work/udp.err"; }
[ "$(grep -c 'records are lost until' "$work/udp.err")" = 1 ] && [ "$(grep -c 'delivering again (50 records lost)' "$work/udp.err")" = 1 ] \
  || { fail "udp: not one line per outage"; cat "$work/udp.err"; }
rm -f "$work/go"

# --- a TCP receiver that closes three times ---------------------------------
# What it had not acknowledged is sent again on the next connection: all
# 400 arrive, once each, and nothing is reported lost.
sink closing tcp-closing 5603
start_logd closing --count 400 --forward 127.0.0.1:5603/tcp
for batch in 1 2 3 4; do
  records $((batch * 100 - 99)) $((batch * 100)) | "$B" log --func closing >/dev/null 2>&1
  i=0
  while [ "$(tail -n 1 "$work/closing.rounds" 2>/dev/null)" != $((batch * 100)) ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
done
wait $logd || { fail "closing: logd exit $?"; cat "$work/closing.err"; }
set -- $(count_of closing)
[ "$1" = 400 ] && [ "$2" = 400 ] || { fail "closing: $1 frames ($2 distinct) of 400"; cat "$work/closing.err"; }
[ "$(lost_of "$work/closing.err" 127.0.0.1:5603/tcp)" = 0 ] || { fail "closing: records counted lost"; cat "$work/closing.err"; }

# --- a full disk --------------------------------------------------------------
# The failed write is told at once, once, and the run fails.
start_logd full --append /dev/full
expect_status 0 "log into a full --append" "$B" log "first"
expect_line "$work/full.err" "/dev/full: write error: No space left on device; lines are lost"
expect_status 0 "log again into a full --append" "$B" log "second"
expect_line "$work/full" " second$"
kill -TERM $logd
wait $logd
st=$?
[ $st = 1 ] || fail "full disk: logd exit $st, want 1"
[ "$(grep -c 'lines are lost until' "$work/full.err")" = 1 ] || { fail "full disk: not told once"; cat "$work/full.err"; }

# --- --append and planted symbolic links ------------------------------------
# In a sticky directory anyone may write to, a link of another user is not
# followed (root included); one of the user's own is.
mkdir "$work/shared" && chmod 1777 "$work/shared"
ln -s "$work/victim" "$work/shared/planted"
if chown -h 65534 "$work/shared/planted" 2>/dev/null; then
  expect_status 1 "--append through a planted link" "$B" logd --append "$work/shared/planted" --timeout 1
  grep -q 'a symbolic link of uid 65534 in the sticky, world-writable' "$work/err" || { fail "planted link: no reason"; cat "$work/err"; }
  [ -e "$work/victim" ] && fail "planted link: the target was created"
else
  echo "cannot give a link to another user here: the planted link is not tried"
fi
ln -s "$work/mine" "$work/shared/own"
expect_status 0 "--append through a link of one's own" "$B" logd --append "$work/shared/own" --timeout 1
[ -e "$work/mine" ] || fail "own link: not followed"

# --- text that is not plain ASCII ---------------------------------------------
# Text output: UTF-8 as it is; C1 and bidirectional controls and bytes
# that are not UTF-8 as \xHH. JSON: UTF-8 as UTF-8, controls as \u, bytes
# that are not UTF-8 as \xHH with the bytes in "hex". --append gets what
# standard output gets, JSON included; --count counts what was shown.
start_logd text --count 4 --min-level info
expect_status 0 "log below --min-level" "$B" log --level debug "not counted"
for t in 'caf\303\251 \346\221\204\345\203\217\345\244\264' 'a\302\233b' 'x\377\376\303y' 's\355\240\200e\342\200\256r'; do
  expect_status 0 "log $t" "$B" log "$(printf "$t")"
done
wait $logd || fail "text: logd exit $?"
while IFS='|' read -r n want; do
  sed -n "${n}p" "$work/text" | grep -qF -- " $want" || { fail "text line $n: want '$want'"; sed -n "${n}p" "$work/text"; }
done <<LINES
1|$(printf 'caf\303\251 \346\221\204\345\203\217\345\244\264')
2|a\xc2\x9bb
3|x\xff\xfe\xc3y
4|s\xed\xa0\x80e\xe2\x80\xaer
LINES
start_logd json --json --count 3 --append "$work/json.file"
for t in 'caf\303\251 \346\221\204' 'a\302\233\342\200\256b' 'x\377y\\'; do
  expect_status 0 "log for json $t" "$B" log --level ERR "$(printf "$t")"
done
wait $logd || fail "json: logd exit $?"
cmp -s "$work/json" "$work/json.file" || { fail "--append differs from --json output"; cat "$work/json.file"; }
python3 - "$work/json" <<'PY' || fail "json: records as JSON"
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
want = [("café 摄", None), ("a\u009b\u202eb", None), ("x\\xffy\\", "78ff795c")]
for row, (text, hexed) in zip(rows, want):
    assert row["text"] == text, (row["text"], text)
    assert row.get("hex") == hexed, row
    assert row["level"] == 4 and row["level_name"] == "error", row
    assert isinstance(row["from"], int) and isinstance(row["port"], int), row
assert len(rows) == 3, rows
PY

# --- forwarded fields escaped once ----------------------------------------------
sink fields udp 5604
start_logd fields --count 1 --forward 127.0.0.1:5604/udp
expect_status 0 "log with a structured-data func" "$B" log --func 'a"]b\c' 'back\slash'
wait $logd || fail "fields: logd exit $?"
touch "$work/go"
count_of fields >/dev/null
grep -qF 'func="a\"\]b\\c"' "$work/fields.data" && grep -q '\] back\\slash$' "$work/fields.data" \
  || { fail "forwarded fields escaped other than once"; cat "$work/fields.data"; }
rm -f "$work/go"

echo "buscli logd: $failures failures"
[ $failures -eq 0 ]
