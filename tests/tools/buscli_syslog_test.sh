#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# buscli_syslog_test.sh BUSCLI: the log collector hands records to a
# syslog socket and forwards them as RFC 5424 over UDP and TCP, received by
# a real rsyslogd of the test's own on loopback, inside the caller's
# private network namespace; records compared field by field.
set -u
B=$1
command -v rsyslogd >/dev/null || { echo "rsyslogd missing (scripts/install-deps.sh test installs it)"; exit 1; }
. "$(dirname "$0")/buscli_fixture.sh"

# The receiver: one field per column, whatever came in.
cat >"$work/rsyslog.conf" <<CONF
global(workDirectory="$work")
module(load="imudp")
module(load="imtcp")
module(load="imuxsock" SysSock.Use="off")
input(type="imudp" address="127.0.0.1" port="5514" ruleset="forwarded")
input(type="imtcp" address="127.0.0.1" port="5514" ruleset="forwarded")
input(type="imuxsock" Socket="$work/log" ruleset="local")
template(name="fields" type="string"
  string="%pri%|%timereported:::date-rfc3339%|%hostname%|%app-name%|%procid%|%msgid%|%structured-data%|%msg%\n")
ruleset(name="forwarded") { action(type="omfile" file="$work/forwarded" template="fields") }
ruleset(name="local") { action(type="omfile" file="$work/local" template="fields") }
CONF
rsyslogd -n -f "$work/rsyslog.conf" -i "$work/rsyslog.pid" >"$work/rsyslog.out" 2>&1 &
pids="$!"
i=0
while [ ! -S "$work/log" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
[ -S "$work/log" ] || { echo "rsyslogd did not start:"; cat "$work/rsyslog.out"; exit 1; }

expect_status 1 "log without a collector" "$B" log "nobody listens"
grep -q 'no log collector on the bus' "$work/err" || { fail "log without a collector: no reason"; cat "$work/err"; }

long_text=$(printf '%0170d' 0)
for proto in udp tcp; do
  : >"$work/forwarded"; : >"$work/local"
  "$B" logd --long --min-level info --count 4 --syslog-socket "$work/log" --forward 127.0.0.1:5514/$proto \
    >"$work/logd" 2>"$work/logd.err" &
  logd=$!
  i=0
  while ! grep -q 'collecting logs' "$work/logd.err" && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
  expect_status 0 "$proto: below --min-level" "$B" log --level debug "not shown"
  expect_status 0 "$proto: warning" "$B" log --level warning --func checker --line 7 'disk "low"]'
  printf 'first line\nsecond line\n' >"$work/stdin"
  expect_status 0 "$proto: lines from stdin" "$B" log --level 4 <"$work/stdin"
  expect_status 0 "$proto: cut text" "$B" log --level error "$long_text"
  grep -q 'text cut to 158 bytes' "$work/err" || { fail "$proto: no warning for a cut text"; cat "$work/err"; }
  wait $logd || fail "$proto: logd exit $?"
  # The collector's own lines: receipt time in ms, the sender, the level name.
  sed -n 1p "$work/logd" | grep -qE '^20[0-9-]{8} [0-9:]{8}\.[0-9]{3} ((buscli|-)\[[0-9]+\](@[0-9]+)?,uid='"$(id -u)"'|port[0-9]+) warning checker\(\):7 disk "low"]$' \
    || { fail "$proto: --long line"; cat "$work/logd"; }
  grep -q ' not shown$' "$work/logd" && fail "$proto: --min-level kept a debug record"
  [ "$(wc -l <"$work/logd")" = 4 ] || { fail "$proto: logd printed other than 4 lines"; cat "$work/logd"; }
  wait_lines "$work/forwarded" 4 && wait_lines "$work/local" 4
  # RFC 5424, field by field: user.warning is 12, user.err 11.
  host=$(hostname)
  IFS='|' read -r pri stamp fhost app procid msgid sd msg <"$work/forwarded"
  [ "$pri" = 12 ] || fail "$proto: PRI $pri, want 12"
  echo "$stamp" | grep -qE '^20[0-9-]{8}T[0-9:]{8}\.[0-9]{3}' || fail "$proto: TIMESTAMP $stamp"
  [ "$fhost" = "$host" ] || fail "$proto: HOSTNAME $fhost, want $host"
  case "$app|$procid" in buscli\|[0-9]* | -\|[0-9]* | -\|-) ;; *) fail "$proto: APP-NAME/PROCID $app $procid" ;; esac
  [ "$msgid" = log ] || fail "$proto: MSGID $msgid"
  echo "$sd" | grep -qE '^\[bus@32473 func="checker" line="7" level="3" port="[0-9]+"( endpoint="[0-9]+")?( uid="'"$(id -u)"'")?\]$' || fail "$proto: SD $sd"
  [ "$msg" = 'disk "low"]' ] || fail "$proto: MSG '$msg'"
  sed -n 2p "$work/forwarded" | grep -q '|second line$' && fail "$proto: stdin lines out of order"
  sed -n 3p "$work/forwarded" | grep -q '^11|.*|second line$' || { fail "$proto: second stdin line"; cat "$work/forwarded"; }
  sed -n 4p "$work/forwarded" | grep -qE "^11\|.*\|0{158}$" || { fail "$proto: cut record"; cat "$work/forwarded"; }
  # The syslog socket: what syslog(3) would have sent.
  IFS='|' read -r pri stamp fhost app procid msgid sd msg <"$work/local"
  [ "$pri" = 12 ] || fail "local: PRI $pri, want 12"
  case "$app|$procid" in buscli\|[0-9]* | -\|[0-9]* | port[0-9]*\|-) ;; *) fail "local: APP-NAME/PROCID $app $procid" ;; esac
  [ "${msg# }" = 'checker():7 disk "low"]' ] || fail "local: MSG '$msg'"
done

echo "buscli syslog: $failures failures"
[ $failures -eq 0 ]
