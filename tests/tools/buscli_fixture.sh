# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# buscli_fixture.sh: what the buscli tests share, sourced after they have set
# B (the buscli program). Sets up the host router, a scratch directory
# $work removed at exit with every process started through start(), and
# the failure count the test exits with.
export BUSLINE_ROUTER=host
work=$(mktemp -d)
# The collectors' store in the scratch directory, not the machine's /run.
export BUSCLI_STORE="$work/store"
pids=""
cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null; done
  wait
  [ -n "${KEEP_WORK:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect_status <status> <what> <command...>: output in $work/out, $work/err
expect_status() {
  want=$1 what=$2; shift 2
  "$@" >"$work/out" 2>"$work/err"
  got=$?
  [ "$got" = "$want" ] || { fail "$what: exit $got, want $want"; cat "$work/out" "$work/err"; }
}
# start <name> <command...>: runs in the background, output in $work/<name>
# and $work/<name>.err; its pid in $last
start() {
  name=$1; shift
  "$@" >"$work/$name" 2>"$work/$name.err" &
  pids="$pids $!"
  last=$!
}
. "$(dirname "$0")/../../scripts/wait-line.sh"
# expect_line <file> <pattern>: waits up to 5 s for a line matching the
# pattern; a failure (with the file shown) when none comes
expect_line() {
  wait_match "$1" "$2" 5 && return 0
  fail "no line '$2' in $1:"; cat "$1" "$1.err" 2>/dev/null
  return 1
}
# wait_lines <file> <count>: up to 10 s for that many lines
wait_lines() {
  i=0
  while [ $i -lt 200 ]; do
    [ "$(cat "$1" 2>/dev/null | wc -l)" -ge "$2" ] && return 0
    sleep 0.05; i=$((i + 1))
  done
  fail "fewer than $2 lines in $1:"; cat "$1" 2>/dev/null
  return 1
}
