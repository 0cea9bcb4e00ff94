#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# cli_conventions_test.sh MOTORCTL GIMBAL_SIM [EMULATOR...]: the motor tools
# follow the command-line conventions: --help and help COMMAND print usage on
# standard output and succeed, --version prints the version; a usage error
# (missing or unknown command, bad option, bad number) says why on standard
# error with the tool's prefix, exits 2 and opens nothing; options may follow
# the arguments, "--" ends them and negative numbers are arguments; a failure
# exits 1 with its reason.
set -u
motorctl=$1 sim=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# check <want status> <stream: stdout|stderr> <pattern> <command...>: the
# command exits with the status and a line of the stream matches the pattern
# (a grep expression). With stdout, standard error must stay empty.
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
  if ! grep -q -- "$pattern" "$work/$where"; then
    echo "FAIL $what: no line matching '$pattern' on $where"; cat "$work/stdout" "$work/stderr"
    failures=$((failures + 1)); return
  fi
  if [ "$where" = stdout ] && [ -s "$work/stderr" ]; then
    echo "FAIL $what: wrote to stderr:"; cat "$work/stderr"
    failures=$((failures + 1)); return
  fi
  echo "ok $what"
}


# opens_nothing <pattern> <what>: the last command's errors name no device.
opens_nothing() {
  if grep -qE "$1" "$work/stderr"; then
    echo "FAIL $2: opened the device before checking the command"; failures=$((failures + 1))
  fi
}

mc="$* $motorctl"
ms="$* $sim"
# /dev/null refuses every motor ioctl (ENOTTY; qemu-user may say ENOSYS):
# the ioctl's failure shows that the command line was accepted.
ioctl_refused="[A-Z]"

check 0 stdout "^usage: motorctl" $mc --help
check 0 stdout "^usage: motorctl" $mc -h
check 0 stdout "^usage: motorctl" $mc -y --help
check 0 stdout "^usage: motorctl" $mc help
check 0 stdout "^usage: motorctl \[options\] rel DISTANCE" $mc help rel
check 0 stdout "^usage: motorctl \[options\] limit MIN MAX" $mc limit --help
check 0 stdout "^motorctl [0-9]" $mc --version
check 2 stderr "^usage: motorctl" $mc
check 2 stderr "^motorctl: unknown option --bogus" $mc --bogus status
check 2 stderr "^usage: motorctl" $mc -q status
check 2 stderr "^motorctl: unknown command bogus" $mc bogus
opens_nothing "x-motor" "motorctl bogus"
check 2 stderr "^motorctl: not a 16-bit number: 40000" $mc -d /nonexistent rel 40000
opens_nothing "nonexistent" "motorctl rel 40000"
check 2 stderr "^motorctl: wrong number of arguments for limit" $mc -d /nonexistent limit 5
check 2 stderr "^motorctl: no such command: bogus" $mc help bogus
check 2 stderr "^motorctl: option -s needs a value" $mc status -s
check 1 stderr "^motorctl: /nonexistent: No such file" $mc -d /nonexistent status
check 1 stderr "^motorctl: rel: $ioctl_refused" $mc -d /dev/null rel -100
check 1 stderr "^motorctl: rel: $ioctl_refused" $mc rel -100 -d /dev/null -w
check 1 stderr "^motorctl: limit: $ioctl_refused" $mc -d /dev/null limit -5 10
check 1 stderr "^motorctl: stay: $ioctl_refused" $mc -w -d /dev/null stay -1
check 1 stderr "^motorctl: abs: $ioctl_refused" $mc -d /dev/null -s 80 -- abs -3
check 1 stderr "^motorctl: info: $ioctl_refused" $mc -d /dev/null info
# ... with the driver's name of the error (the C library words its text);
# natively only, where the error is surely ENOTTY.
if [ $# -eq 0 ]; then
  check 1 stderr "^motorctl: info: .* (ENOTTY)$" $mc -d /dev/null info
fi
check 0 stdout "^motorctl [0-9]" $mc -V
# A calibration's SENSE other than 1 or -1 would pick the other variant.
check 2 stderr "^motorctl: SENSE is 1 or -1, not 2" $mc -d /nonexistent stay 2
opens_nothing "nonexistent" "motorctl stay 2"
check 2 stderr "^motorctl: SENSE is 1 or -1, not 0" $mc -d /nonexistent sweep 0
opens_nothing "nonexistent" "motorctl sweep 0"
check 1 stderr "^motorctl: stay: $ioctl_refused" $mc -d /dev/null stay 1
# Without the module its device is missing: the message says what to load.
if [ ! -e /dev/x-motor ]; then
  check 1 stderr "^motorctl: the motor module makes it: load gimbal.ko" $mc info
fi

check 0 stdout "^usage: gimbal-sim" $ms --help
check 0 stdout "^usage: gimbal-sim" $ms -h
check 0 stdout "^usage: gimbal-sim \[options\] abs:POS" $ms help abs
check 0 stdout "^gimbal-sim [0-9]" $ms --version
check 0 stdout "^gimbal-sim [0-9]" $ms -V
check 2 stderr "^usage: gimbal-sim" $ms
check 2 stderr "^gimbal-sim: no command given" $ms --quiet --out "$work/none"
check 2 stderr "^gimbal-sim: unknown command" $ms frobnicate:1
# The reason and one usage line, not the whole help.
[ "$(wc -l <"$work/stderr")" = 2 ] || { echo "FAIL gimbal-sim usage error: not two lines"; cat "$work/stderr"; failures=$((failures + 1)); }
check 2 stderr "^gimbal-sim: no such command: frobnicate" $ms help frobnicate
check 2 stderr "^gimbal-sim: --axis takes x or y" $ms abs:1 --axis z
[ -e "$work/none.svg" ] && { echo "FAIL gimbal-sim without a command wrote a plot"; failures=$((failures + 1)); }
check 0 stdout "^wrote $work/after.csv and $work/after.svg$" $ms abs:100 --quiet --out "$work/after"
check 0 stdout "^position 100 " $ms --quiet --out "$work/after" -- abs:100
check 1 stderr "^gimbal-sim: limit:50:10 refused: Invalid argument (EINVAL, -22)$" $ms --quiet --out "$work/r" limit:50:10
check 1 stderr "^gimbal-sim: cannot write $work/no/such.csv or $work/no/such.svg" $ms --quiet --out "$work/no/such" abs:1

echo "command-line conventions: $failures failure(s)"
[ $failures -eq 0 ]
