#!/bin/sh
# cli_conventions_test.sh MOTORCTL GIMBAL_SIM [EMULATOR...]: the motor tools
# follow the command-line conventions: --help prints the usage on standard
# output and succeeds, a missing command or a bad option prints it on
# standard error and exits 2.
set -u
motorctl=$1 sim=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# check <want status> <usage on: stdout|stderr> <usage line> <command...>
check() {
  want=$1 where=$2 pattern=$3
  shift 3
  "$@" >"$work/stdout" 2>"$work/stderr"
  got=$?
  what="$*"
  if [ "$got" != "$want" ]; then
    echo "FAIL $what: exit $got, want $want"; cat "$work/stdout" "$work/stderr"
    failures=$((failures + 1)); return
  fi
  other=stderr
  [ "$where" = stderr ] && other=stdout
  if ! grep -q "^$pattern" "$work/$where"; then
    echo "FAIL $what: no usage on $where"; cat "$work/stdout" "$work/stderr"
    failures=$((failures + 1)); return
  fi
  if [ "$where" = stdout ] && [ -s "$work/$other" ]; then
    echo "FAIL $what: --help wrote to stderr:"; cat "$work/stderr"
    failures=$((failures + 1)); return
  fi
  echo "ok $what"
}

check 0 stdout "usage: motorctl" "$@" "$motorctl" --help
check 0 stdout "usage: motorctl" "$@" "$motorctl" -h
check 0 stdout "usage: motorctl" "$@" "$motorctl" -y --help
check 2 stderr "usage: motorctl" "$@" "$motorctl"
check 2 stderr "usage: motorctl" "$@" "$motorctl" --bogus status
check 2 stderr "usage: motorctl" "$@" "$motorctl" -q status
check 0 stdout "usage: gimbal-sim" "$@" "$sim" --help
check 0 stdout "usage: gimbal-sim" "$@" "$sim" -h
check 2 stderr "usage: gimbal-sim" "$@" "$sim"
check 2 stderr "usage: gimbal-sim" "$@" "$sim" --quiet --out "$work/none"
check 2 stderr "usage: gimbal-sim" "$@" "$sim" frobnicate:1
[ -e "$work/none.svg" ] && { echo "FAIL gimbal-sim without a command wrote a plot"; failures=$((failures + 1)); }

echo "command-line conventions: $failures failure(s)"
[ $failures -eq 0 ]
