#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# soak.sh: the camera-head service, the log collector, a scripted client
# and hostile senders together on the bus for a while, with the service and
# the collector killed and restarted at random. See usage. Plain sh and
# busybox tools, so it also runs in the test VM on the kernel router.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  cat <<EOF
usage: scripts/soak.sh [--duration SECONDS] [--short] [--build DIR | --bin DIR]
                       [--params FILE] [--kernel-router]
Runs, on the host router in a private network namespace of its own (or on
the kernel's bus router with --kernel-router, as in the test VM):
  the camera-head service, the log collector (buscli logd), a client asking
  the status at 10 Hz, numbered log records pushed one by one, a sender of
  malformed datagrams to both, another local user (uid 65534, when run as
  root) commanding the motors, forging log records, probing and
  advertising from many ports, and a driver that kills (SIGTERM or
  SIGKILL) and restarts the service and the collector at random and starts
  clients that flood requests and never read. Then, with both up: a boot
  storm (tens of services joining at once, each pushing records while the
  collector runs and a process floods it), and the collector stopped
  (SIGSTOP) while clients command the service, then continued.
The collector's outputs stall meanwhile: it forwards to a TCP receiver that
never reads (where python3 is there to be one), and its standard output goes
to a reader that is paused (SIGSTOP) now and then; a burst of 3000 records
at the start fills what the receiver would take.
At the end it checks that every answer the client was due arrived (a
request the service was not there to take is not due), that every log
record sent while the collector was up was collected or failed at its
sender, that every storm service learned of the collector and every
record it was told sent was collected,
that the service answered at full rate while the collector was stopped,
that the other user got nothing through (no answer, no command carried
out, no record collected), that no process crashed, and that descriptors
and own memory (RssAnon) of the client and of the longest-lived service and
collector stayed flat (start and end figures printed), that every record
of the burst reached the collector's --append file while its forward
output was stalled, the stall told once, and that the collector answered
on the bus whenever it was asked while its outputs were stalled. Exit
status 0 when all checks pass.
  SOAK_STORM=N        services in the boot storm (default 40, --short 20)
  --duration SECONDS  how long (default 600)
  --short             25 seconds, restarts more often (the CTest entry)
  --build DIR         the build directory (default: build in the tree)
  --bin DIR           camera_head, head_probe and buscli all in DIR
  --params FILE       the service's simulated head (default head.params);
                      where /dev/x-motor exists the service drives it
  --kernel-router     the kernel's bus router, in the caller's namespace
EOF
}

duration=600 build=$root/build bin="" short=0 kernel=0
params=$root/examples/camera_head/head.params
while [ $# -gt 0 ]; do
  case $1 in
    --duration) [ $# -ge 2 ] || { usage >&2; exit 2; }; duration=$2; shift 2 ;;
    --short) short=1 duration=25; shift ;;
    --build) [ $# -ge 2 ] || { usage >&2; exit 2; }; build=$2; shift 2 ;;
    --bin) [ $# -ge 2 ] || { usage >&2; exit 2; }; bin=$2; shift 2 ;;
    --params) [ $# -ge 2 ] || { usage >&2; exit 2; }; params=$2; shift 2 ;;
    --kernel-router) kernel=1; shift ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
case $duration in '' | *[!0-9]*) usage >&2; exit 2 ;; esac
if [ -n "$bin" ]; then
  head_bin=$bin/camera_head probe_bin=$bin/head_probe buscli=$bin/buscli
else
  build=$(cd "$build" 2>/dev/null && pwd) || { echo "soak: no build directory" >&2; exit 2; }
  head_bin=$build/examples/camera_head/camera_head
  probe_bin=$build/tests/examples/head_probe
  buscli=$build/tools/buscli/buscli
fi
for f in "$head_bin" "$probe_bin" "$buscli"; do
  [ -x "$f" ] || { echo "soak: $f is not built" >&2; exit 2; }
done

if [ $kernel = 1 ]; then
  unset BUSLINE_ROUTER
elif [ -z "${SOAK_IN_NETNS:-}" ]; then
  # On the host router in a namespace of its own: its bus holds this run's
  # processes only.
  set -- --duration "$duration" --params "$params"
  [ $short = 1 ] && set -- "$@" --short
  if [ -n "$bin" ]; then set -- "$@" --bin "$bin"; else set -- "$@" --build "$build"; fi
  exec env SOAK_IN_NETNS=1 "$root/scripts/netns-run" sh "$0" "$@"
else
  export BUSLINE_ROUTER=host
fi

work=$(mktemp -d)
export BUSCLI_STORE="$work/store" # the collectors' store, not the machine's /run
pids=""
cleanup() {
  for p in $pids; do kill -KILL "$p" 2>/dev/null; done
  wait 2>/dev/null
  [ -n "${SOAK_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Seconds since boot: the clock head_probe prints its misses in.
now() { cut -d' ' -f1 /proc/uptime; }
seconds() { now | cut -d. -f1; }
# rnd N: a pseudo-random number below N in $r (plain sh has no $RANDOM).
seed=$(( $$ + $(now | tr -d .) ))
rnd() {
  seed=$(( (seed * 1103515245 + 12345) % 2147483648 ))
  r=$(( seed / 65536 % $1 ))
}
if [ $short = 1 ]; then life_min=3 life_span=6; else life_min=10 life_span=80; fi
if [ $short = 1 ]; then storm=${SOAK_STORM:-20} storm_records=1000; else storm=${SOAK_STORM:-40} storm_records=2000; fi

# wait_line FILE TEXT: up to 10 s (beside this script, in the tree and in
# the VM alike)
. "$(dirname "$0")/wait-line.sh"

# figures PID: "descriptors own-KiB" of a running process. Its own memory
# is what a leak grows: the anonymous pages (heap, stacks) it holds. The
# whole resident set also counts the pages of the libraries and files it
# maps, which come in as the process first runs a path (a collector's
# first stalled output, say) and say nothing of a leak. Kernels before 4.5
# have no RssAnon: there the whole resident set.
figures() {
  fds=$(ls "/proc/$1/fd" 2>/dev/null | wc -l)
  own=$(sed -n 's/^RssAnon:[[:space:]]*\([0-9]*\) kB$/\1/p' "/proc/$1/status" 2>/dev/null)
  [ -n "$own" ] || own=$(sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB$/\1/p' "/proc/$1/status" 2>/dev/null)
  echo "$fds ${own:-0}"
}

# One incarnation of the service or the collector: started, sampled 1 s
# after it is ready, sampled again and killed at the end of its life.
# Lines in $work/lives: NAME N READY_TIME END_TIME SIGNAL STATUS FDS0 RSS0 FDS1 RSS1
start_service() {
  n_service=$((n_service + 1))
  "$head_bin" --params "$params" >"$work/head.$n_service" 2>&1 &
  service_pid=$!
  wait_line "$work/head.$n_service" "camera_head: ready" || fail "service $n_service did not start"
  service_ready=$(now)
  sleep 1
  service_first=$(figures $service_pid)
}
# The collector's outputs stall: standard output into a FIFO whose reader
# is paused now and then, the forward target a receiver that never reads.
start_logd() {
  n_logd=$((n_logd + 1))
  mkfifo "$work/out.$n_logd"
  cat "$work/out.$n_logd" >"$work/logd.$n_logd.out" &
  reader_pid=$!
  reader_paused=0
  set -- --append "$work/collected.$n_logd"
  [ -n "$sink_pid" ] && set -- "$@" --forward 127.0.0.1:5514/tcp
  "$buscli" logd "$@" >"$work/out.$n_logd" 2>"$work/logd.$n_logd" &
  logd_pid=$!
  wait_line "$work/logd.$n_logd" "collecting logs" || fail "collector $n_logd did not start"
  logd_ready=$(now)
  sleep 1
  logd_first=$(figures $logd_pid)
}
# end_life NAME N PID READY FIRST: kills it with a random signal and notes
# its life.
end_life() {
  last=$(figures "$3")
  rnd 2
  if [ $r = 0 ]; then sig=TERM; else sig=KILL; fi
  ended=$(now)
  kill -$sig "$3"
  { wait "$3"; } 2>/dev/null
  status=$?
  echo "$1 $2 $4 $ended $sig $status $5 $last" >>"$work/lives"
}

# pause_reader / continue_reader: the collector's standard output stalls.
pause_reader() { [ $reader_paused = 1 ] || { kill -STOP $reader_pid 2>/dev/null; reader_paused=1; }; }
continue_reader() { [ $reader_paused = 0 ] || { kill -CONT $reader_pid 2>/dev/null; reader_paused=0; }; }
# A TCP receiver that accepts every connection and never reads one.
sink_pid=""
if command -v python3 >/dev/null; then
  python3 -c '
import socket, sys, time
l = socket.socket(); l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
l.bind(("127.0.0.1", 5514)); l.listen(8); held = []
print("listening", flush=True)
while True: held.append(l.accept()[0])' >"$work/sink" 2>&1 &
  sink_pid=$!
  wait_line "$work/sink" listening || fail "the TCP receiver did not start"
fi

# Numbered log records, one process each, for the whole run.
push_records() {
  n=0
  while [ ! -e "$work/stop" ]; do
    n=$((n + 1))
    start=$(now)
    "$buscli" log "soak record $n" >"$work/log.out" 2>&1
    status=$?
    grep -q 'send failed' "$work/log.out" && status=1
    sed "s/^/$n: /" "$work/log.out" >>"$work/records.out"
    echo "$n $start $(now) $status" >>"$work/records"
    rnd 3
    sleep 0.$r
  done
}

n_service=0 n_logd=0 n_flood=0 stalled_asks=0 stalled_refusals=0
if [ $kernel = 1 ]; then router="the kernel's bus router"; else router="the host router"; fi
echo "soak: $duration s on $router, work in $work"
[ -n "$sink_pid" ] && pids="$pids $sink_pid"
start_logd
start_service
# The burst: more than the stalled receiver takes, every record into the
# --append file all the same; the collector answers on the bus after it.
pause_reader
# In chunks of 100 a few ms apart: what is tried is the collector's outputs,
# not the sender's time-out while the collector reads its queue.
burst_sent=0 chunk=0
while [ $chunk -lt 30 ]; do
  seq $((chunk * 100 + 1)) $((chunk * 100 + 100)) | sed 's/^/soak burst /' \
    | "$buscli" log --func burst >>"$work/burst.out" 2>&1 && burst_sent=$((burst_sent + 100))
  chunk=$((chunk + 1))
  sleep 0.05
done
"$buscli" wait 5000 --timeout 2000 >/dev/null 2>&1 || fail "the collector did not answer after the burst"
continue_reader
end=$(($(seconds) + duration - 3))
"$probe_bin" 320 watch 10 "$duration" >"$work/probe" 2>&1 &
probe_pid=$!
pids="$pids $probe_pid"
sleep 1
probe_first=$(figures $probe_pid)
probe_last=$probe_first
push_records &
pids="$pids $!"
"$probe_bin" 330 hostile "$duration" >"$work/hostile" 2>&1 &
hostile_pid=$!
pids="$pids $hostile_pid"
"$probe_bin" 702 intruder "$duration" >"$work/intruder" 2>&1 &
intruder_pid=$!
pids="$pids $intruder_pid"

rnd $life_span
service_end=$(($(seconds) + life_min + r))
rnd $life_span
logd_end=$(($(seconds) + life_min + r))
while [ "$(seconds)" -lt $end ]; do
  t=$(seconds)
  if [ $t -ge $service_end ]; then
    end_life service $n_service $service_pid "$service_ready" "$service_first"
    rnd 10
    sleep 0.$r
    start_service
    rnd $life_span
    service_end=$(($(seconds) + life_min + r))
  fi
  if [ $t -ge $logd_end ]; then
    continue_reader
    end_life logd $n_logd $logd_pid "$logd_ready" "$logd_first"
    rnd 10
    sleep 0.$r
    start_logd
    rnd $life_span
    logd_end=$(($(seconds) + life_min + r))
  fi
  rnd 4
  if [ $r = 0 ]; then
    n_flood=$((n_flood + 1))
    rnd 3
    "$probe_bin" $((400 + n_flood % 50)) flood $((1 + r)) >>"$work/floods" 2>&1 &
  fi
  # Standard output stalls a few seconds at a time; meanwhile the
  # collector must answer on the bus.
  rnd 3
  if [ $reader_paused = 1 ]; then
    stalled_asks=$((stalled_asks + 1))
    "$buscli" wait 5000 --timeout 2000 >/dev/null 2>&1 || stalled_refusals=$((stalled_refusals + 1))
    [ $r = 0 ] && continue_reader
  elif [ $r = 0 ]; then
    pause_reader
  fi
  kill -0 $probe_pid 2>/dev/null && probe_last=$(figures $probe_pid)
  sleep 1
done
wait $probe_pid
probe_status=$?
wait $intruder_pid
intruder_status=$?

# Boot storm: tens of services join at once while the collector runs and a
# hostile process of the same user keeps its queue full, each pushing
# numbered records as soon as it has served its socket for 300 ms.
echo "boot storm: $storm services joining at once, $storm_records records each, beside a flooder of the collector"
"$probe_bin" 331 swamp 3 >"$work/swamp" 2>&1 &
swamp_pid=$!
pids="$pids $swamp_pid"
sleep 0.2
i=0
storm_pids=""
while [ $i -lt $storm ]; do
  "$probe_bin" $((2000 + i)) storm $storm_records >"$work/storm.$i" 2>&1 &
  storm_pids="$storm_pids $!"
  i=$((i + 1))
done
pids="$pids $storm_pids"
for p in $storm_pids; do wait $p; done
wait $swamp_pid
sleep 1 # the collector takes in what is queued

# The collector stopped: stop commands (each logged) are answered at full
# rate, and a status probe beside a client that never reads gets every
# answer due (a request the flooded service could not queue is not);
# continued, the collector is told how many records it missed.
kill -STOP $logd_pid
stop_started=$(now)
"$probe_bin" 321 stops 50 100 >"$work/stops" 2>&1 || fail "stop commands waited while the collector was stopped"
"$probe_bin" 401 flood 3 >>"$work/floods" 2>&1 &
flood_pid=$!
sleep 0.3
"$probe_bin" 322 watch 10 2 >"$work/stopped-probe" 2>&1 ||
  fail "the status probe missed answers while the collector was stopped"
wait $flood_pid
kill -CONT $logd_pid
echo "collector stopped for $(awk -v a="$stop_started" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }') s:"
grep '^probe:' "$work/stops" | sed 's/^/  stop commands: /'
grep '^probe:' "$work/stopped-probe" | sed 's/^/  status beside a client that never reads: /'
"$probe_bin" 321 stops 10 2 >/dev/null 2>&1 # records after the gap bring its count
sleep 0.5
touch "$work/stop"
end_life service $n_service $service_pid "$service_ready" "$service_first"
sleep 0.5 # the last records reach the collector
continue_reader
end_life logd $n_logd $logd_pid "$logd_ready" "$logd_first"
[ -n "$sink_pid" ] && kill $sink_pid
wait

# Answers: every miss must fall in a time the service was down, from just
# before a kill to just after the next incarnation was ready.
grep '^probe:' "$work/probe"
awk 'FILENAME == ARGV[1] { if ($1 == "service") { n++; ready[n] = $3; killed[n] = $4 } next }
     $1 == "missed" { t = $6; ok = 0
       for (i = 1; i < n; i++) if (t >= killed[i] - 0.3 && t <= ready[i + 1] + 0.3) ok = 1
       if (!ok) print "answer " $3 " missed at " t " with the service up" }' \
  "$work/lives" "$work/probe" >"$work/missed"
[ -s "$work/missed" ] && { cat "$work/missed"; fail "answers missed while the service was up"; }
excused=$(grep -c '^missed answer' "$work/probe")
echo "answers missed around the $((n_service - 1)) restarts of the service: $excused"
# The client exits 1 for missed answers, and only that is excused: when
# every miss it counted was printed (and so fell in a restart, above).
counted=$(sed -n 's/^probe: \([0-9]*\) of \([0-9]*\) due answers.*/\2 - \1/p' "$work/probe")
missed_count=$((${counted:-0}))
if [ $probe_status != 0 ]; then
  [ $probe_status = 1 ] && [ -n "$counted" ] && [ "$missed_count" -gt 0 ] && [ "$missed_count" = "$excused" ] \
    || fail "the client exited $probe_status ($excused misses excused, ${counted:+$missed_count}${counted:-no summary} counted)"
fi

# Log records: each one sent (its process started and ended) while one
# collector was up must be in that collector's output, or have failed at
# its sender.
cat "$work"/logd.* "$work"/collected.* >"$work/collected"
awk 'FILENAME == ARGV[1] { if ($1 == "logd") { n++; up[n] = $3; down[n] = $4 - 0.2 } next }
     FILENAME == ARGV[2] { if (match($0, /soak record [0-9]+$/)) got[substr($0, RSTART + 12)] = 1; next }
     { due = 0
       for (i = 1; i <= n; i++) if ($2 >= up[i] && $3 <= down[i]) due = 1
       total++
       if (!due) { out++; next }
       if ($4 != 0) { failed++; next }
       if ($1 in got) collected++; else { lost++; print "record " $1 " sent at " $2 " not collected" }
     }
     END { printf "log records: %d pushed, %d while a collector was up: %d collected, %d failed at the sender, %d lost\n",
                  total, total - out, collected, failed, lost
           exit lost > 0 }' "$work/lives" "$work/collected" "$work/records" || fail "log records lost"

# The boot storm: every record a storm service was told sent was collected.
storm_collected=$work/collected.$n_logd # --append: what the collector took, whatever its standard output
i=0 storm_sent=0 storm_got=0 storm_short=0 storm_unaware=0
while [ $i -lt $storm ]; do
  id=$((2000 + i))
  sent=$(sed -n "s/^storm $id: \([0-9]*\) of .*/\1/p" "$work/storm.$i")
  got=$(grep -c " storm $id record [0-9]*\$" "$storm_collected")
  [ -n "$sent" ] || { fail "storm service $id did not finish"; sent=0; }
  storm_sent=$((storm_sent + sent)) storm_got=$((storm_got + got))
  [ "$sent" = "$got" ] || { echo "storm service $id: $sent records sent, $got collected"; storm_short=$((storm_short + 1)); }
  [ "$sent" -gt 0 ] || { echo "storm service $id never learned of the collector"; storm_unaware=$((storm_unaware + 1)); }
  i=$((i + 1))
done
echo "boot storm: $storm_sent records reported sent, $storm_got collected, of $((storm * storm_records)) pushed;" \
  "$(grep -c 'log records lost' "$storm_collected") loss notes; $(sed -n 's/^swamp: //p' "$work/swamp")"
[ $storm_short = 0 ] || fail "$storm_short storm services had records reported sent but not collected"
[ $storm_unaware = 0 ] || fail "$storm_unaware storm services never learned of the collector"

# The other user got nothing through: no answer, no command carried out
# (the service logs every command it takes), no forged record collected.
if [ $intruder_status = 3 ]; then
  echo "another user: skipped ($(cat "$work/intruder"))"
else
  grep '^intruder:' "$work/intruder" | sed 's/^/another user: /'
  grep -q ' 0 datagrams got back, 0 multicasts heard' "$work/intruder" || fail "the other user got answers or heard the bus"
  if grep -h -e 'FORGED' -e 'pan to 10.0 deg' "$work"/logd.* "$work"/collected.*; then
    fail "the other user's commands or records got through"
  fi
fi

# Stalled outputs: the burst collected whole into the first collector's
# --append file, the forward stall told once, the bus answered throughout.
burst=$(grep -c ' soak burst [0-9]*$' "$work/collected.1")
echo "burst: 3000 pushed ($burst_sent in chunks that went through whole), $burst in --append; asked the collector $stalled_asks times while its output stalled, $stalled_refusals refusals"
[ "$burst" -ge "$burst_sent" ] && [ "$burst_sent" -ge 1000 ] || fail "burst records lost while the outputs stalled"
[ "$stalled_refusals" = 0 ] || fail "the collector did not answer while its output stalled"
if [ -n "$sink_pid" ]; then
  told=$(grep -c '127.0.0.1:5514/tcp: .*records are lost until' "$work/logd.1")
  [ "$told" = 1 ] || { grep '5514' "$work/logd.1" | head -5; fail "the stalled forward told $told times in the first life, want 1"; }
fi

# Crashes: SIGTERM must end a process with status 0, SIGKILL with 137.
awk '($5 == "TERM" && $6 != 0) || ($5 == "KILL" && $6 != 137) { print $1 " " $2 " exited " $6 " after SIG" $5 }' \
  "$work/lives" >"$work/crashes"
# A collector whose stalled outputs lost records says so and ends with 1.
while read -r name n rest; do
  [ "$name $rest" = "logd exited 1 after SIGTERM" ] && grep -q 'records not delivered$' "$work/logd.$n" && continue
  echo "$name $n $rest"
done <"$work/crashes" >"$work/crashes.real"
[ -s "$work/crashes.real" ] && { cat "$work/crashes.real"; fail "a process crashed"; }
if grep -h -E 'AddressSanitizer|runtime error|ThreadSanitizer|Segmentation|Aborted' "$work"/head.* "$work"/logd.* \
  "$work/probe" "$work/floods" 2>/dev/null | head -5 | grep .; then
  fail "a sanitizer or a crash spoke"
fi
echo "service lives: $n_service, collector lives: $n_logd, clients that never read: $n_flood"
grep "^hostile:" "$work/hostile"

# Flat figures: the client, and the longest life of each restarted one.
flat() { # NAME "FDS0 RSS0" "FDS1 RSS1"
  name=$1
  set -- $2 $3
  echo "$name: descriptors $1 -> $3, own memory $2 -> $4 KiB"
  [ "$1" = "$3" ] || fail "$name: descriptors went from $1 to $3"
  [ "$4" -le $(($2 + 512)) ] || fail "$name: its own memory grew from $2 to $4 KiB"
}
flat "client (whole run)" "$probe_first" "$probe_last"
for who in service logd; do
  longest=$(awk -v n=$who '$1 == n { print $4 - $3, $0 }' "$work/lives" | sort -rn | head -1)
  set -- $longest
  flat "$who (longest life, $1 s)" "$8 $9" "${10} ${11}"
done

echo "soak: $failures failure(s)"
[ $failures = 0 ]
