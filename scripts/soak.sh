#!/bin/bash
# soak.sh: the camera-head service, the log collector, a scripted client
# and hostile senders together on the host router for a while, with the
# service and the collector killed and restarted at random. See usage.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  cat <<EOF
usage: scripts/soak.sh [--duration SECONDS] [--short] [--build DIR]
Runs on the host router, in a private network namespace of its own:
  the camera-head service (simulated motor module), the log collector
  (buscli logd), a client asking the status at 10 Hz, numbered log records
  pushed one by one, and a driver that kills (SIGTERM or SIGKILL) and
  restarts the service and the collector at random, starts clients that
  flood requests and never read, and sends malformed datagrams to both.
At the end it checks that every answer the client was due arrived (a
request the service was not there to take is not due), that every log
record sent while the collector was up was collected or failed at its
sender, that no process crashed, and that descriptors and resident memory
of the client and of the longest-lived service and collector stayed flat
(start and end figures printed). Exit status 0 when all checks pass.
  --duration SECONDS  how long (default 600)
  --short             25 seconds, restarts more often (the CTest entry)
  --build DIR         the build directory (default: build in the tree)
EOF
}

duration=600 build=$root/build short=0
while [ $# -gt 0 ]; do
  case $1 in
    --duration) duration=${2:-}; shift 2 || { usage >&2; exit 2; } ;;
    --short) short=1 duration=25; shift ;;
    --build) build=${2:-}; shift 2 || { usage >&2; exit 2; } ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
case $duration in '' | *[!0-9]*) usage >&2; exit 2 ;; esac
build=$(cd "$build" 2>/dev/null && pwd) || { echo "soak: no build directory" >&2; exit 2; }
head_bin=$build/examples/camera_head/camera_head
probe_bin=$build/tests/examples/head_probe
buscli=$build/tools/buscli/buscli
for f in "$head_bin" "$probe_bin" "$buscli"; do
  [ -x "$f" ] || { echo "soak: $f is not built" >&2; exit 2; }
done

# Everything below runs in a namespace of its own: its host-router bus
# holds this run's processes only.
if [ -z "${SOAK_IN_NETNS:-}" ]; then
  args=(--duration "$duration" --build "$build")
  [ $short = 1 ] && args+=(--short)
  exec env SOAK_IN_NETNS=1 "$root/tests/fixtures/netns-run" bash "$0" "${args[@]}"
fi

export BUSLINE_ROUTER=host
params=$root/examples/camera_head/head.params
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  wait 2>/dev/null
  [ -n "${SOAK_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
now() { date +%s.%N | cut -c1-14; }
if [ $short = 1 ]; then life_min=3 life_span=6; else life_min=10 life_span=80; fi

# wait_line FILE TEXT: up to 10 s
wait_line() {
  local i=0
  while [ $i -lt 200 ]; do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
    i=$((i + 1))
  done
  return 1
}

# figures PID: "descriptors resident-KiB" of a running process
figures() {
  local fds rss
  fds=$(ls "/proc/$1/fd" 2>/dev/null | wc -l)
  rss=$(sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB$/\1/p' "/proc/$1/status" 2>/dev/null)
  echo "$fds ${rss:-0}"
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
start_logd() {
  n_logd=$((n_logd + 1))
  "$buscli" logd >"$work/logd.$n_logd" 2>&1 &
  logd_pid=$!
  wait_line "$work/logd.$n_logd" "collecting logs" || fail "collector $n_logd did not start"
  logd_ready=$(now)
  sleep 1
  logd_first=$(figures $logd_pid)
}
# end_life NAME N PID READY FIRST: kills it with a random signal and notes
# its life.
end_life() {
  local last sig status ended
  last=$(figures "$3")
  if [ $((RANDOM % 2)) = 0 ]; then sig=TERM; else sig=KILL; fi
  ended=$(now)
  kill -$sig "$3"
  { wait "$3"; } 2>/dev/null
  status=$?
  echo "$1 $2 $4 $ended $sig $status $5 $last" >>"$work/lives"
}

# Numbered log records, one process each, for the whole run.
push_records() {
  local n=0 start status
  while [ ! -e "$work/stop" ]; do
    n=$((n + 1))
    start=$(now)
    "$buscli" log "soak record $n" >"$work/log.out" 2>&1
    status=$?
    grep -q 'send failed' "$work/log.out" && status=1
    echo "$n $start $(now) $status" >>"$work/records"
    sleep 0.$((RANDOM % 3))
  done
}

# Malformed datagrams to the service's and the collector's ports: random
# bytes, and bus headers with random lengths and payloads.
hostile() {
  python3 - "$work/stop" <<'EOF'
import os, random, socket, struct, sys, time
stop = sys.argv[1]
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.setblocking(False)
sent = 0
while not os.path.exists(stop):
    for port in (310, 5000):
        if random.random() < 0.5:
            data = os.urandom(random.randrange(0, 300))
        else:
            data = struct.pack("<IHHIIHH", 0x20180921, 1, 0, 999, port, random.choice((4200, 4204, 34, 1, 3)),
                               random.randrange(0, 65536)) + os.urandom(random.randrange(0, 64))
        try:
            s.sendto(data, b"\0busline/p/%08x" % port)
            sent += 1
        except OSError:
            pass
    time.sleep(0.005)
print("hostile: %d malformed datagrams sent" % sent)
EOF
}

n_service=0 n_logd=0 n_flood=0
echo "soak: $duration s on the host router, work in $work"
start_logd
start_service
end=$(($(date +%s) + duration - 3))
"$probe_bin" 320 watch 10 "$duration" >"$work/probe" 2>&1 &
probe_pid=$!
pids+=($probe_pid)
sleep 1
probe_first=$(figures $probe_pid)
push_records &
pids+=($!)
hostile >"$work/hostile" 2>&1 &
pids+=($!)

service_end=$(($(date +%s) + life_min + RANDOM % life_span))
logd_end=$(($(date +%s) + life_min + RANDOM % life_span))
while [ "$(date +%s)" -lt $end ]; do
  t=$(date +%s)
  if [ $t -ge $service_end ]; then
    end_life service $n_service $service_pid "$service_ready" "$service_first"
    sleep 0.$((RANDOM % 10))
    start_service
    service_end=$(($(date +%s) + life_min + RANDOM % life_span))
  fi
  if [ $t -ge $logd_end ]; then
    end_life logd $n_logd $logd_pid "$logd_ready" "$logd_first"
    sleep 0.$((RANDOM % 10))
    start_logd
    logd_end=$(($(date +%s) + life_min + RANDOM % life_span))
  fi
  if [ $((RANDOM % 4)) = 0 ]; then
    n_flood=$((n_flood + 1))
    "$probe_bin" $((400 + n_flood % 50)) flood $((1 + RANDOM % 3)) >>"$work/floods" 2>&1 &
  fi
  kill -0 $probe_pid 2>/dev/null && probe_last=$(figures $probe_pid)
  sleep 1
done
wait $probe_pid
probe_status=$?
touch "$work/stop"
end_life service $n_service $service_pid "$service_ready" "$service_first"
sleep 0.5 # the last records reach the collector
end_life logd $n_logd $logd_pid "$logd_ready" "$logd_first"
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
[ $probe_status = 0 ] || [ "$excused" -gt 0 ] || fail "the client exited $probe_status"

# Log records: each one sent (its process started and ended) while one
# collector was up must be in that collector's output, or have failed at
# its sender.
cat "$work"/logd.* >"$work/collected"
awk 'FILENAME == ARGV[1] { if ($1 == "logd") { n++; up[n] = $3; down[n] = $4 - 0.2 } next }
     FILENAME == ARGV[2] { if (match($0, /soak record [0-9]+$/)) got[substr($0, RSTART + 12)] = 1; next }
     { due = 0
       for (i = 1; i <= n; i++) if ($2 >= up[i] && $3 <= down[i]) due = 1
       total++
       if (!due) { out++; next }
       if ($4 != 0) { failed++; next }
       if ($1 in got) collected++; else { lost++; print "record " $1 " sent at " $2 " not collected" > "/dev/stderr" } }
     END { printf "log records: %d pushed, %d while a collector was up: %d collected, %d failed at the sender, %d lost\n",
                  total, total - out, collected, failed, lost
           exit lost > 0 }' "$work/lives" "$work/collected" "$work/records" || fail "log records lost"

# Crashes: SIGTERM must end a process with status 0, SIGKILL with 137.
awk '($5 == "TERM" && $6 != 0) || ($5 == "KILL" && $6 != 137) { print $1 " " $2 " exited " $6 " after SIG" $5 }' \
  "$work/lives" >"$work/crashes"
[ -s "$work/crashes" ] && { cat "$work/crashes"; fail "a process crashed"; }
grep -h -E 'AddressSanitizer|runtime error|ThreadSanitizer|Segmentation|Aborted' "$work"/head.* "$work"/logd.* \
  "$work/probe" "$work/floods" 2>/dev/null | head -5 | grep . && fail "a sanitizer or a crash spoke"
echo "service lives: $n_service, collector lives: $n_logd, clients that never read: $n_flood"
cat "$work/hostile"

# Flat figures: the client, and the longest life of each restarted one.
flat() { # NAME "FDS0 RSS0" "FDS1 RSS1"
  set -- "$1" $2 $3
  echo "$1: descriptors $2 -> $4, resident $3 -> $5 KiB"
  [ "$2" = "$4" ] || fail "$1: descriptors grew from $2 to $4"
  [ "$5" -le $(($3 + 512)) ] || fail "$1: resident memory grew from $3 to $5 KiB"
}
flat "client (whole run)" "$probe_first" "$probe_last"
for name in service logd; do
  longest=$(awk -v n=$name '$1 == n { print $4 - $3, $0 }' "$work/lives" | sort -rn | head -1)
  set -- $longest
  flat "$name (longest life, $1 s)" "$8 $9" "${10} ${11}"
done

echo "soak: $failures failure(s)"
[ $failures = 0 ]
