#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# buscli_logs_test.sh BUSCLI: the collector's store read beside it with
# buscli logs: filters by level, sender, time and text, JSON, following,
# a bounded ring, history kept across a restart of the collector, and
# stores that are missing or not stores. Real processes on the host router,
# inside the caller's private network namespace.
set -u
B=$1
. "$(dirname "$0")/buscli_fixture.sh"

store=$work/logs.store
start logd "$B" logd --store "$store" --store-size 64K --min-level warning
logd=$last
expect_line "$work/logd.err" "collecting logs as endpoint 5000"
# The sender's name is read from /proc while the collector takes the
# record: the first two senders stay up meanwhile, as a pipe into them
# does (a sender gone by then is shown as "-"). The tag is the sender's
# process name.
( echo "an info record"; sleep 0.5 ) | "$B" log --level info --func first --line 1 \
  || fail "log info: exit $?"
( echo "a warning from camtag"; sleep 0.5 ) | "$B" log --level warn --tag camtag --func second \
  || fail "log --tag: exit $?"
expect_status 0 "log error from an id" "$B" --id 777 log --level error --func third "an error from 777"
expect_status 0 "log critical" "$B" log --level crit "Disk FULL now"
wait_lines "$work/logd" 3

# Every record is stored, whatever logd's own --min-level shows.
expect_status 0 "logs" "$B" logs --store "$store"
[ "$(wc -l <"$work/out")" = 4 ] || { fail "logs: not 4 records"; cat "$work/out"; }
# Receipt time with ms and zone, sender (as logd --long shows it), level
# name, function():line, text.
head -n 1 "$work/out" | grep -qE '^20[0-9-]{8} [0-9:]{8}\.[0-9]{3} [+-][0-9]{4} (buscli\[[0-9]+\](@[0-9]+)?,uid='"$(id -u)"'|port[0-9]+) info first\(\):1 an info record$' \
  || { fail "logs: line format"; cat "$work/out"; }
# <what>|<the lines it keeps, by text>|<options>
while IFS='|' read -r what keep opts; do
  # shellcheck disable=SC2086 # the words are the point
  expect_status 0 "logs $what" "$B" logs --store "$store" $opts
  got=$(sed 's/.* //' "$work/out" | tr '\n' ' ')
  [ "$got" = "$keep" ] || { fail "logs $what: '$got', want '$keep'"; cat "$work/out"; }
done <<CASES
--level warning|camtag 777 now |--level warning
--level by syslog's name|777 now |--level ERR
--from a process|camtag |--from camtag
--from an endpoint id|777 |--from 777
--grep, no capitals: any case|now |--grep full
--grep with capitals: exact case||--grep Full
--grep a regex|record camtag |--grep ^an?[[:space:]](info|warning)
--since an hour ago|record camtag 777 now |--since -1h
--since in an hour||--since +1h
--until an hour ago||--until -1h
--since an ISO time with its zone|record camtag 777 now |--since 2000-01-01T00:00:00Z
--until today's midnight||--until today
--since @seconds|record camtag 777 now |--since @946684800
CASES
# The first record's own time of receipt, in UTC and at +05:30: --since
# keeps it (and the rest), --until keeps it alone.
expect_status 0 "logs --json for times" "$B" logs --store "$store" --json
python3 - "$work/out" >"$work/times" <<'PY'
import datetime, json, sys
t = datetime.datetime.fromisoformat(json.loads(open(sys.argv[1]).readline())["received_at"])
for zone in (datetime.timezone.utc, datetime.timezone(datetime.timedelta(hours=5, minutes=30))):
    local = t.astimezone(zone)
    text = local.strftime("%Y-%m-%dT%H:%M:%S.") + "%03d" % (local.microsecond // 1000)
    print(text + ("Z" if zone == datetime.timezone.utc else "+05:30"))
PY
for at in $(cat "$work/times"); do
  expect_status 0 "logs --since $at" "$B" logs --store "$store" --since "$at"
  [ "$(wc -l <"$work/out")" = 4 ] || { fail "logs --since $at: not 4 records"; cat "$work/out"; }
  expect_status 0 "logs --until $at" "$B" logs --store "$store" --until "$at"
  [ "$(wc -l <"$work/out")" = 1 ] || { fail "logs --until $at: not the first record alone"; cat "$work/out"; }
done

# Times it cannot read, levels above the highest: usage errors.
for bad in "--since yesterdayish" "--since 25:00" "--until 2027-13-01" "--since -1y" "--level 6" "--grep ("; do
  # shellcheck disable=SC2086 # the words are the point
  expect_status 2 "logs $bad" "$B" logs --store "$store" $bad
done

# JSON: the store's records as logd gives them, sender fields included.
expect_status 0 "logs --json" "$B" logs --store "$store" --json --from 777
python3 - "$work/out" <<'PY' || fail "logs --json"
import json, os, sys
rows = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
assert len(rows) == 1, rows
r = rows[0]
assert r["from"] == 777 and r["level"] == 4 and r["level_name"] == "error", r
assert r["func"] == "third" and r["text"] == "an error from 777", r
assert r["received_at"][-6] in "+-" and isinstance(r["port"], int), r
# The sender as the kernel vouched for it when the record came: this user
# (the endpoint only when the process still held its port then).
assert r["uid"] == os.getuid() and r["pid"] > 0 and r.get("endpoint", 777) == 777, r
PY
# A sender that stays up while the collector looks: its endpoint too.
expect_status 0 "logs --json of a tagged sender" "$B" logs --store "$store" --json --from camtag
python3 - "$work/out" <<'PY' || { fail "logs --json: the tagged sender's endpoint"; cat "$work/out"; }
import json, os, sys
r = json.loads(open(sys.argv[1], encoding="utf-8").readline())
assert r["process"] == "camtag" and r["endpoint"] == r["from"] and r["uid"] == os.getuid(), r
PY

# -f: what is there, then each record as it comes, until SIGTERM.
start follow "$B" logs --store "$store" -f --level error
follow=$last
wait_lines "$work/follow" 2
expect_status 0 "log while followed" "$B" log --level error "followed record"
expect_line "$work/follow" " followed record$"
expect_status 0 "log below the followed level" "$B" log --level info "not followed"
expect_status 0 "log after it" "$B" log --level error "followed again"
expect_line "$work/follow" " followed again$"
grep -q "not followed" "$work/follow" && fail "logs -f: --level not applied"
kill -TERM $follow
wait $follow || fail "logs -f: exit $? after SIGTERM"

# The store holds the last records only, and keeps them when the collector
# starts again with the same store.
kill -TERM $logd
wait $logd
pids=""
start logd2 "$B" logd --store "$store" --store-size 64K
logd=$last
expect_line "$work/logd2.err" "collecting logs as endpoint 5000"
expect_status 0 "logs after a restart" "$B" logs --store "$store" --grep 'followed again'
[ "$(wc -l <"$work/out")" = 1 ] || { fail "logs: history lost at a restart"; cat "$work/out"; }
seq 1 300 | sed 's/^/ring /' | "$B" log >/dev/null 2>&1
i=0
while [ "$("$B" logs --store "$store" --grep 'ring 300$' | wc -l)" != 1 ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
expect_status 0 "logs of a full ring" "$B" logs --store "$store"
n=$(wc -l <"$work/out")
[ "$n" = 128 ] || fail "logs: a 64K store holds $n records, want 128 (256 bytes each, a power of two)"
tail -n 1 "$work/out" | grep -q ' ring 300$' || fail "logs: the last record is not the newest"
grep -q ' an info record$' "$work/out" && fail "logs: the oldest records were not overwritten"
# A second collector on the same store is refused by the store's lock
# before the bus could refuse it (its endpoint is taken too).
expect_status 1 "a second writer" "$B" logd --store "$store" --timeout 1
grep -q 'another collector writes to it' "$work/err" || { fail "second writer: no reason"; cat "$work/err"; }
kill -TERM $logd
wait $logd
pids=""
# A follower goes on when the collector comes back with a store of
# another size (a fresh file under the same name).
start follow2 "$B" logs --store "$store" -f --grep 'after resize'
follow2=$last
sleep 0.3
start logd3 "$B" logd --store "$store" --store-size 128K
logd=$last
expect_line "$work/logd3.err" "collecting logs as endpoint 5000"
expect_status 0 "log after a resize" "$B" log "after resize"
expect_line "$work/follow2" " after resize$"
kill -TERM $follow2 $logd
wait $follow2 $logd
pids=""

# Stores that are missing or are not stores.
expect_status 1 "logs without a store" "$B" logs --store "$work/none"
grep -q 'is a collector running' "$work/err" || { fail "missing store: no hint"; cat "$work/err"; }
head -c 70000 /dev/urandom >"$work/noise"
expect_status 1 "logs of noise" "$B" logs --store "$work/noise"
grep -q 'not a log store' "$work/err" || { fail "noise: no reason"; cat "$work/err"; }
# A head that claims more slots than the file holds.
python3 - "$store" "$work/short" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(data[:len(data) // 2])
PY
expect_status 1 "logs of a cut store" "$B" logs --store "$work/short"
grep -q 'not a log store' "$work/err" || { fail "cut store: no reason"; cat "$work/err"; }

echo "buscli logs: $failures failures"
[ $failures -eq 0 ]
