#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# camera_head_bad_commands_test.sh RUN_TOUR BUILD_DIR: the camera-head
# service given malformed and impossible commands by another process refuses
# each with its reason in the log, and goes on serving.
set -u
run_tour=$1 build=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
export BUSCLI_STORE="$work/store" # the collector's store, not the machine's /run
trap 'rm -rf "$work"' EXIT
out=$work/out
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
stamp='[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}'
# logged LEVEL FUNC TEXT-REGEX: the collector printed this record
logged() { grep -qE -- "^\[logd\] $stamp level $1 $2\(\):[0-9]+ $3$" "$out" || fail "no log line: level $1 $2(): $3"; }

sh "$run_tour" "$build" "$work/plot.svg" sh "$here/camera_head_bad_commands.sh" "$build/tools/buscli/buscli" \
  >"$out" 2>&1
status=$?
cat "$out"
[ $status -eq 0 ] || fail "run_tour.sh exited $status"

logged 3 on_command "dropped a command of 3 bytes from [0-9]+"
logged 3 log_command "\? to 0\.0 deg from [0-9]+ refused: No such device"
logged 3 log_command "pan calibrate end 0 from [0-9]+ refused: Invalid argument \(EINVAL\)"
logged 3 log_command "pan to 90\.0 deg from [0-9]+ refused: Invalid argument \(EINVAL\)"
logged 3 log_command "pan to 214748364\.7 deg from [0-9]+ refused: Invalid argument \(EINVAL\)"
logged 3 log_command "tilt by -214748364\.8 deg from [0-9]+ refused: Invalid argument \(EINVAL\)"
# Step counts and speeds past 16 bits are refused, not cut to what fits.
logged 3 log_command "pan by 14748\.9 deg from [0-9]+ refused: Invalid argument \(EINVAL\)"
logged 3 log_command "pan by 14744\.4 deg from [0-9]+ refused: Invalid argument \(EINVAL\)"
logged 3 log_command "pan by 7373\.3 deg from [0-9]+ refused: Invalid argument \(EINVAL\)"
logged 3 log_command "pan to 20\.0 deg from [0-9]+ refused: Invalid argument \(EINVAL\)"
logged 3 log_command "pan to 30\.0 deg from [0-9]+ refused: Invalid argument \(EINVAL\)"
logged 3 on_command "dropped a command of 20 bytes from [0-9]+"
# ... and still serving: the good command moves the head and the status of
# the end of that motion reaches a listener.
logged 2 log_command "pan to 10\.0 deg \(44 steps\) from [0-9]+"
logged 2 on_watch "pan at rest at 9\.9 deg \(44 steps\)"
grep -qE '^\[tour\] .* mid 4206 len 44 ' "$out" || fail "no status published after the good command"
[ "$(grep -cE 'at rest at' "$out")" = 1 ] || fail "a refused command moved an axis"

echo "camera head bad commands: $failures failure(s)"
[ $failures -eq 0 ]
