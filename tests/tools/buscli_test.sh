#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# buscli_test.sh BUSCLI: the bus command-line tool in real processes on the
# host router, inside the caller's private network namespace.
set -u
B=$1
. "$(dirname "$0")/buscli_fixture.sh"

# --- command-line conventions -------------------------------------------
expect_status 0 "--help" "$B" --help
grep -q '^usage: buscli' "$work/out" || fail "--help prints no usage on stdout"
expect_status 0 "--version" "$B" --version
grep -qE '^buscli [0-9]+\.[0-9]+' "$work/out" || fail "--version: $(cat "$work/out")"
# One command's help, three ways, on stdout.
for how in "help sendto" "sendto --help" "--help sendto"; do
  # shellcheck disable=SC2086 # the words are the point
  expect_status 0 "$how" "$B" $how
  head -n 1 "$work/out" | grep -qx 'usage: buscli \[options\] sendto ID MID DATA' || { fail "$how: no sendto usage"; cat "$work/out"; }
done
expect_status 2 "help for an unknown command" "$B" help frobnicate
expect_status 2 "no command" "$B"
grep -q '^usage: buscli' "$work/err" || fail "no command: no usage on stderr"
# Usage errors: status 2, every line of the complaint marked, nothing
# opened. <what>|<what the complaint says>|<arguments>
while IFS='|' read -r what says args; do
  # shellcheck disable=SC2086 # the words are the point
  expect_status 2 "$what" "$B" $args
  grep -qF -- "$says" "$work/err" || { fail "$what: no '$says'"; cat "$work/err"; }
  grep -qv '^buscli: ' "$work/err" && { fail "$what: a line without the prefix"; cat "$work/err"; }
  [ -e "$work/opened" ] && { fail "$what: created its file"; rm -f "$work/opened"; }
done <<CASES
unknown command|unknown command 'frobnicate'|frobnicate
listen without mids|listen needs at least one MID|listen
reserved mid|mid 5 is not one|listen 5
mid not a number|not an unsigned 32-bit number: '1x'|listen 1x
negative id is an argument|not an unsigned 32-bit number: '-5'|sendto -5 100 x
reserved mid for sendto|mid 5 is not one|sendto 701 5 x
refused mid for send|mid 15000 is not one|send 15000 x
mid beyond 16 bits|mid 70000 is not one|send 70000 x
mid of a process's own|mid 30000 stays within a process|sendto 701 30000 x
odd hex digits|even number of digits|send 100 hex:abc
unknown option|unknown option '--bogus'|--bogus neighbors
option of another command|send takes no --append|send --append $work/opened 100 x
option without its value|option '--count' needs N|listen 100 --count
bad router|--router takes host or kernel|--router hots neighbors
logd with an argument|logd takes no arguments|logd --append $work/opened extra
logd with a bad option|unknown option|logd --append $work/opened --bogus
everything after -- is an argument|not an unsigned 32-bit number: '--count'|listen -- --count
octal-looking id|ID has a leading zero: '0777'|sendto 0777 100 x
octal-looking mid|MID has a leading zero: '020314'|listen 020314
hex without digits|not an unsigned 32-bit number: '0x'|listen 0x
a sign|not an unsigned 32-bit number: '+100'|listen +100
hex beyond 32 bits|not an unsigned 32-bit number: '0x100000000'|--count 0x100000000 listen 100
endpoint 0|ID 0 is not one|sendto 0 100 x
own id 0|ID 0 is not one|--id 0 neighbors
wait for 0|ID or MID 0 is not one|wait 0
another command's option named|logd takes no --from|logd --from 310
another command's option named, again|send takes no --to|send --to 3 100 x
a level above the highest|level 6 is above the highest|log --level 6 x
a level name misspelt|not an unsigned 32-bit number: 'warnin'|log --level warnin x
timeout of no unit|--timeout takes a number with ms, s, m or h|listen 100 --timeout 5sec
timeout without a number|--timeout takes a number with ms, s, m or h|wait 310 --timeout ms
send --strict is send's alone|sendto takes no --strict|sendto 701 100 x --strict
wait --mid and a number|wait needs one ID or MID|wait 310 --mid 4204
wait --mid of no mid|mid 5 is not one|wait --mid 5
CASES
# A file that cannot be read is a failure, not a usage error.
expect_status 1 "missing file" "$B" send 100 @"$work/missing"
grep -q 'missing: No such file' "$work/err" || { fail "missing file: no reason"; cat "$work/err"; }
BUSLINE_ROUTER=hots expect_status 2 "misspelt BUSLINE_ROUTER" "$B" neighbors
grep -q 'BUSLINE_ROUTER=hots is not a router' "$work/err" || { fail "misspelt BUSLINE_ROUTER: no reason"; cat "$work/err"; }
# No kernel router in the test's namespace (unless this machine has one
# loaded): the hint names both ways out.
if ! python3 -c 'import socket; socket.socket(16, 2, 30)' 2>/dev/null; then
  expect_status 1 "kernel router missing" "$B" --router kernel neighbors
  grep -q 'no bus router.*dms_router.ko' "$work/err" && grep -q -- '--router host' "$work/err" \
    || { fail "no hint without a router"; cat "$work/err"; }
fi

# --- listen and send ------------------------------------------------------
printf 'from a file' >"$work/payload"
start third "$B" --id 703 listen --timeout 3 400
expect_line "$work/third.err" "listening as endpoint 703"
start listener "$B" --id 701 listen --count 5 100 200
expect_line "$work/listener.err" "listening as endpoint 701"
start other "$B" --id 702 listen --count 1 300
expect_line "$work/other.err" "listening as endpoint 702"

# --router host starts the tool again on the router the library did not
# pick (not under a user-mode emulator, which cannot start a program of
# another machine by itself).
if [ -n "${BUSCLI_TEST_EMULATED:-}" ]; then
  expect_status 0 "neighbors" "$B" neighbors --router host
else
  BUSLINE_ROUTER='' expect_status 0 "neighbors" "$B" neighbors --router host
fi
# Sorted by id whatever order the answers came in.
for n in 1 2 3; do
  expect_status 0 "neighbors $n" "$B" neighbors
  [ "$(cat "$work/out")" = "$(sort -n "$work/out")" ] || { fail "neighbors not sorted"; cat "$work/out"; }
done
grep -qP '^701: 200 100\tpid \d+ (buscli|qemu-\w+)$' "$work/out" || { fail "neighbors: no '701: 200 100'"; cat "$work/out"; }
grep -qP '^702: 300\tpid \d+ (buscli|qemu-\w+)$' "$work/out" || { fail "neighbors: no '702: 300'"; cat "$work/out"; }

expect_status 0 "send text, options after the arguments" "$B" send 100 hello --wait 300
grep -qx 'sent 5 bytes on mid 100 to 1 listener' "$work/out" || { fail "send text"; cat "$work/out"; }
expect_status 0 "send hex" "$B" send 200 hex:00FF10
expect_status 0 "send file" "$B" send 100 @"$work/payload"
expect_status 0 "send a C string" "$B" send 100 hex:68656c6c6f00
expect_status 0 "sendto" "$B" sendto 701 200 direct
expect_status 0 "send to the other" "$B" send 300 "text with spaces"
wait $last
pids=""
sleep 0.2
for want in 'mid 100 len 6 "hello"$' 'mid 100 len 5 "hello"' 'mid 200 len 3 hex:00ff10' 'mid 100 len 11 "from a file"' 'mid 200 len 6 "direct"'; do
  grep -q -- "$want" "$work/listener" || { fail "listener lacks '$want'"; cat "$work/listener"; }
done
grep -q 'mid 300 len 16 "text with spaces"' "$work/other" || { fail "other listener"; cat "$work/other"; }
grep -q 'mid 300' "$work/listener" && fail "a listener of 100 and 200 got mid 300"
# The library's own lines (a probe answered to a sender that has gone, say)
# go to standard error: the data is only message lines.
[ "$(grep -c ' from [0-9]* mid ' "$work/listener")" = 5 ] && [ "$(wc -l <"$work/listener")" = 5 ] \
  || { fail "listener printed other than 5 messages"; cat "$work/listener"; }

expect_status 1 "sendto a missing endpoint" "$B" sendto 799 100 x --verbose
[ -s "$work/out" ] && { fail "sendto a missing endpoint: data on stdout"; cat "$work/out"; }
grep -q '^\[network_send()\]:\[[0-9]*\]: sendto error' "$work/err" && grep -q '^buscli: endpoint 799 did not take' "$work/err" \
  || { fail "sendto a missing endpoint: library line or reason missing on stderr"; cat "$work/err"; }
# The libraries' own lines only with --verbose; buscli's reason always.
expect_status 1 "sendto a missing endpoint, not verbose" "$B" sendto 799 100 x
grep -q '^\[' "$work/err" && { fail "without --verbose: library lines remain"; cat "$work/err"; }
grep -q '^buscli: endpoint 799' "$work/err" || { fail "without --verbose: no reason"; cat "$work/err"; }
# Nobody listening: the data line as ever, the news on stderr, --strict fails.
for strict in "" --strict; do
  # shellcheck disable=SC2086 # an empty word is no option
  expect_status "$([ -n "$strict" ] && echo 1 || echo 0)" "send to nobody $strict" "$B" send 4321 x --wait 100 $strict
  grep -qx 'sent 1 bytes on mid 4321 to 0 listeners' "$work/out" || { fail "send to nobody: data line"; cat "$work/out"; }
  grep -q '^buscli: no endpoint listens to mid 4321' "$work/err" || { fail "send to nobody: not on stderr"; cat "$work/err"; }
done
expect_status 1 "--quiet" "$B" sendto 799 100 x --quiet
grep -q '^\[' "$work/err" && { fail "--quiet: library lines remain"; cat "$work/err"; }
grep -q '^buscli: endpoint 799' "$work/err" || { fail "--quiet dropped the reason"; cat "$work/err"; }
expect_status 0 "listen --timeout" timeout 10 "$B" --id 704 listen --timeout 1 100
expect_status 0 "hex numbers" timeout 10 "$B" --id 0x2c1 listen --timeout 0x1 0x64
grep -q 'listening as endpoint 705' "$work/err" || { fail "hex numbers: --id 0x2c1 is not 705"; cat "$work/err"; }
# syslog's spellings of levels, any case.
for level in warn WARNING Err crit notice EMERG; do
  expect_status 1 "--level $level is a level" "$B" log --level $level --wait 0 x
done
# One unit with a suffix for every command; a bare number as ever.
expect_status 0 "listen --timeout 300ms" timeout 10 "$B" --id 704 listen --timeout 300ms 100
expect_status 1 "wait --timeout 0.25s" timeout 10 "$B" wait 4321 --timeout 0.25s
grep -q 'within 250 ms' "$work/err" || { fail "wait --timeout 0.25s"; cat "$work/err"; }
expect_status 1 "wait --timeout 300" timeout 10 "$B" wait 4321 --timeout 300
grep -q 'within 300 ms' "$work/err" || { fail "wait --timeout 300 (ms)"; cat "$work/err"; }

# --- logd -------------------------------------------------------------------
long_func=a_function_name_of_forty_characters_xxxx
long_text=$(printf '%0299d7' 0)
start logd "$B" logd --count 5 --append "$work/logd.file"
logd_pid=$last
expect_line "$work/logd.err" "collecting logs as endpoint 5000"
expect_status 0 "log long" "$B" log --level 1 --line 42 --func "$long_func" "$long_text"
expect_status 0 "log short, -- before a dash" "$B" log -- "second record"
# A record is one line whatever its text holds: a peer cannot forge the
# next line nor reach the reader's terminal.
forged=$(printf 'ok\n2026-01-01 00:00:00 level 9 forged():1 owned\033[2J\r\t\177 a\\b')
expect_status 0 "log forged" "$B" log --func "$(printf 'f\nx')" "$forged"
# Records of the wrong size are reported and dropped, whatever the
# collector's receive buffer still holds from the last one.
expect_status 0 "short record" "$B" sendto 5000 34 hex:01000000
expect_status 0 "long record" "$B" sendto 5000 34 "$(printf '%0205d' 0)"
expect_line "$work/logd.err" "dropped a log record of 205 bytes"
grep -q "dropped a log record of 4 bytes" "$work/logd.err" || { fail "short record not reported"; cat "$work/logd.err"; }
# Log rotation: the file is moved away, SIGHUP makes the collector open a
# new one under the same name.
mv "$work/logd.file" "$work/logd.file.1"
kill -HUP $logd_pid
i=0
while [ ! -e "$work/logd.file" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
[ -e "$work/logd.file" ] || fail "SIGHUP: no new --append file"
expect_status 0 "log after rotation" "$B" log "after rotation"
expect_status 0 "log last" "$B" log "last"
wait $logd_pid || fail "logd after SIGHUP: exit $?"
pids=""
trunc_text=$(printf '%0158d' 0)
line1=$(sed -n 1p "$work/logd")
case $line1 in
  "20"??-??-??\ ??:??:??" level 1 a_function_name_of_forty_charac():42 $trunc_text") ;;
  *) fail "logd line 1: $line1" ;;
esac
sed -n 2p "$work/logd" | grep -qE '^20[0-9-]{8} [0-9:]{8} level 2 buscli\(\):0 second record$' \
  || { fail "logd line 2"; cat "$work/logd"; }
want3='level 2 f\x0ax():0 ok\x0a2026-01-01 00:00:00 level 9 forged():1 owned\x1b[2J\x0d\x09\x7f a\\b'
sed -n 3p "$work/logd" | grep -qF -- "$want3" || { fail "logd line 3 not escaped"; sed -n 3p "$work/logd" | od -c | head; }
[ "$(wc -l <"$work/logd")" = 5 ] || { fail "logd printed other than 5 lines"; cat "$work/logd"; }
sed -n 4p "$work/logd" | grep -q ' after rotation$' || { fail "logd line 4"; cat "$work/logd"; }
cat "$work/logd.file.1" "$work/logd.file" | cmp -s "$work/logd" - || fail "logd --append files differ from its output"
[ "$(wc -l <"$work/logd.file")" = 2 ] || { fail "after SIGHUP the new file lacks the later records"; cat "$work/logd.file"; }

# The reader of the collector's output goes away: collecting into the
# --append file goes on.
( "$B" logd --count 3 --append "$work/pipe.file" 2>"$work/pipe.err"; echo "$?" >"$work/pipe.status" ) | head -n 1 >"$work/pipe.out" &
pipe_job=$!
expect_line "$work/pipe.err" "collecting logs as endpoint 5000"
for n in 1 2 3; do
  expect_status 0 "log $n into a closed pipe" "$B" log "piped $n"
  sleep 0.1
done
wait $pipe_job
[ "$(cat "$work/pipe.status" 2>/dev/null)" = 0 ] || { fail "logd with its reader gone: exit $(cat "$work/pipe.status")"; cat "$work/pipe.err"; }
[ "$(grep -c ' piped [123]$' "$work/pipe.file")" = 3 ] || { fail "logd lost records once its reader went"; cat "$work/pipe.file" "$work/pipe.err"; }
grep -q "still collecting" "$work/pipe.err" || { fail "logd did not tell that its output went"; cat "$work/pipe.err"; }

# A flood of malformed records: at most 10 lines a second, the rest counted.
# One record as buscli sends it is caught at the collector's port, then sent
# again 200 times from the sender's own port at the start of a second, by
# one native process: the flood is over in milliseconds even where buscli
# runs emulated, so a collector that tells more than 10 a second shows it.
cat >"$work/flood.py" <<'PY'
import socket, subprocess, sys, time
port = b"\0busline/p/%08x" % 5000
catch = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
catch.bind(port)
catch.settimeout(10)
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
record, sender = catch.recvfrom(65536)
catch.close()
print("caught", flush=True)
sys.stdin.readline()  # the collector is up
flood = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
flood.bind(sender)
while time.monotonic() % 1 > 0.05:
    time.sleep(0.01)
began = time.monotonic()
for _ in range(200):
    flood.sendto(record, port)
print("began", int(began), flush=True)
PY
mkfifo "$work/flood.go"
python3 "$work/flood.py" "$B" sendto 5000 34 hex:00 <"$work/flood.go" >"$work/flood.out" 2>&1 &
flood=$!
exec 3>"$work/flood.go"
expect_line "$work/flood.out" "caught"
start flogd "$B" logd
flogd=$last
expect_line "$work/flogd.err" "collecting logs as endpoint 5000"
echo >&3
exec 3>&-
wait $flood || { fail "flood: exit $?"; cat "$work/flood.out"; }
sleep 0.3
kill -TERM $flogd
wait $flogd
pids=""
ended=$(python3 -c 'import time; print(int(time.monotonic()))')
began=$(sed -n 's/^began //p' "$work/flood.out")
seconds=$((ended - ${began:-0} + 1))
told=$(grep -c 'dropped a log record of 1 bytes' "$work/flogd.err")
untold=$(sed -n 's/^buscli: \([0-9]*\) more log records of the wrong size dropped$/\1/p' "$work/flogd.err" | awk '{s += $1} END {print s + 0}')
[ $((told + untold)) = 200 ] || { fail "flood: $told told and $untold counted, want 200"; cat "$work/flogd.err"; }
[ "$told" -le $((10 * seconds)) ] || fail "flood: $told lines in the $seconds s it took"
[ "$told" -ge 10 ] || fail "flood: only $told of the first 10 told"

# --json: one object per record, the strings escaped as JSON.
start jlogd "$B" logd --json --count 1
jlogd=$last
expect_line "$work/jlogd.err" "collecting logs as endpoint 5000"
expect_status 0 "log for --json" "$B" log --level warning --func 'f"n' "$(printf 'a\nb\\c\033')"
wait $jlogd || fail "logd --json: exit $?"
pids=""
grep -qE '^\{"received":"[0-9: .-]{23}","time":"[0-9: -]{19}","received_at":"20[0-9-]{8}T[0-9:]{8}\.[0-9]{3}[+-][0-9]{2}:[0-9]{2}","from":[0-9]+,"port":[0-9]+,("endpoint":[0-9]+,)?("pid":[0-9]+,"uid":[0-9]+,("process":"(buscli|qemu-[a-z0-9]+)",)?)?"level":3,"level_name":"warning","func":"f\\"n","line":0,"text":"a\\u000ab\\\\c\\u001b"\}$' "$work/jlogd" \
  || { fail "logd --json"; cat "$work/jlogd"; }

# Payloads in JSON: "text" where the payload is UTF-8 text, "hex" always;
# text lines show UTF-8 as it is, and hex for what a terminal would obey.
start jlisten "$B" --id 706 listen --json --count 3 500
jlisten=$last
expect_line "$work/jlisten.err" "listening as endpoint 706"
start tlisten "$B" --id 707 listen --count 3 500
tlisten=$last
expect_line "$work/tlisten.err" "listening as endpoint 707"
for data in "$(printf 'caf\303\251')" hex:00ff "$(printf 'a\342\200\256b')"; do
  expect_status 0 "send $data" "$B" send 500 "$data"
done
wait $jlisten $tlisten
pids=""
python3 - "$work/jlisten" <<'PY' || fail "listen --json payloads"
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
assert [r.get("text") for r in rows] == ["café", None, None], rows
assert [r["hex"] for r in rows] == ["636166c3a9", "00ff", "61e280ae62"], rows
PY
grep -q "len 5 \"$(printf 'caf\303\251')\"$" "$work/tlisten" && grep -q 'len 5 hex:61e280ae62$' "$work/tlisten" \
  || { fail "listen: UTF-8 payload lines"; cat "$work/tlisten"; }

echo "buscli: $failures failures"
[ $failures -eq 0 ]
