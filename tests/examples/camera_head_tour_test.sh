#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# camera_head_tour_test.sh RUN_TOUR BUILD_DIR: the main job end to end on the
# host router (inside the caller's private network namespace): the tour's
# narrative, the log collector's lines and the plot, checked line by line.
set -u
run_tour=$1 build=$2
work=$(mktemp -d)
export BUSCLI_STORE="$work/store" # the collector's store, not the machine's /run
trap 'rm -rf "$work"' EXIT
out=$work/out
svg=$work/tour.svg
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# has LINE: the output has exactly this line
has() { grep -qxF -- "$1" "$out" || fail "no line: $1"; }
# has_re REGEX: the output has a line matching this (extended) expression
has_re() { grep -qE -- "$1" "$out" || fail "no line like: $1"; }

# Without its arguments the script says how to call it.
sh "$run_tour" >"$work/usage" 2>&1
[ $? -eq 2 ] && head -1 "$work/usage" | grep -q '^usage: run_tour.sh BUILD_DIR SVG' || fail "no usage without arguments"
sh "$run_tour" --help 2>&1 | head -1 | grep -q '^usage: run_tour.sh ' || fail "no usage for --help"

sh "$run_tour" "$build" "$svg" >"$out" 2>&1
status=$?
cat "$out"
[ $status -eq 0 ] || fail "run_tour.sh exited $status"

# The tour as the client tells it: exact positions where the driver ends a
# motion at its target, a range where a stop ramps down.
has "[tour] camera head 310: pan 0.0..340.0 deg, tilt 0.0..90.0 deg"
has "[tour]   at the end stops: pan -5.0 deg (-22 steps), tilt -5.0 deg (-22 steps)"
has "[tour]   pan 90.0 deg (400 steps), tilt 45.0 deg (200 steps)"
has "[tour]   pan 60.1 deg (267 steps), tilt 65.0 deg (289 steps)"
has "[tour]   refused: Invalid argument (EINVAL)"
has "[tour] pan to 300.0 deg, stopped halfway (180.0 deg)"
has "[tour]   at rest, calibrated"
has "[tour] tour done"
stopped=$(sed -n 's/^\[tour\]   stopped at \([0-9]*\)\.[0-9] deg (\([0-9]*\) steps) after ramping down$/\1 \2/p' "$out")
set -- $stopped
if [ $# -ne 2 ] || [ "$1" -lt 180 ] || [ "$1" -ge 299 ]; then
  fail "the stop did not end between halfway and the target: '$stopped'"
else
  has_re "^\[tour\]   pan $1\.[0-9] deg \($2 steps\), tilt 65\.0 deg \(289 steps\)$"
fi

# The service: the simulated module's own log and the driver's refusal.
has "[head] <info> Registered character driver x-motor"
has "[head] <info> Registered character driver y-motor"
has "[head] camera_head: ready as endpoint 310: pan 0.0..340.0 deg, tilt 0.0..90.0 deg on the simulated motor module"
has "[head] <err> abs mv steps_pos:1778 invalid"
has "[head] camera_head: motion plot in $svg"
has "[head] camera_head: done"

# The log collector: every command, the end of every motion (seven) and the
# service's start and end, each as one line.
stamp='[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}'
has_re "^\[logd\] $stamp level 2 main\(\):[0-9]+ camera head up: pan 0\.0\.\.340\.0 deg, tilt 0\.0\.\.90\.0 deg$"
has_re "^\[logd\] $stamp level 2 log_command\(\):[0-9]+ pan calibrate lower end from 311$"
has_re "^\[logd\] $stamp level 2 log_command\(\):[0-9]+ tilt by 20\.0 deg \(89 steps\) from 311$"
has_re "^\[logd\] $stamp level 3 log_command\(\):[0-9]+ pan to 400\.0 deg from 311 refused: Invalid argument \(EINVAL\)$"
has_re "^\[logd\] $stamp level 2 log_command\(\):[0-9]+ pan stop from 311$"
has_re "^\[logd\] $stamp level 2 on_watch\(\):[0-9]+ pan at rest at -5\.0 deg \(-22 steps\)$"
has_re "^\[logd\] $stamp level 2 main\(\):[0-9]+ camera head going down$"
rests=$(grep -cE "^\[logd\] $stamp level 2 on_watch\(\):[0-9]+ (pan|tilt) at rest at " "$out")
[ "$rests" = 7 ] || fail "$rests motions ended in the log, want 7"

# The plot: both axes, the actions marked, a whole document.
has "motion plot of the tour: $svg"
if [ -s "$svg" ]; then
  head -1 "$svg" | grep -q '^<?xml' || fail "the plot is no XML document"
  [ "$(tail -1 "$svg")" = "</svg>" ] || fail "the plot ends early"
  for text in "x-motor position" "y-motor position" "x-motor stay -1" "y-motor stay -1" \
    "x-motor abs 400" "y-motor rel 89" "x-motor abs 1778 refused" "x-motor stop"; do
    grep -qF ">$text</text>" "$svg" || fail "the plot lacks '$text'"
  done
  [ "$(grep -c '<polyline' "$svg")" = 4 ] || fail "the plot has no position and rate lines of both axes"
else
  fail "no plot at $svg"
fi

# --stay: after the client the head stays up for practice, and answers,
# until SIGTERM ends the run cleanly.
sh "$run_tour" --stay "$build" "$work/stay.svg" true >"$work/stay" 2>&1 &
stay=$!
i=0
while ! grep -q 'stay up' "$work/stay" && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
BUSLINE_ROUTER=host "$build/tools/buscli/buscli" call 310 4204 hex:05000000000000000000000000000000 --reply 4206 \
  >"$work/stay.call" 2>&1 || { fail "--stay: the head does not answer"; cat "$work/stay" "$work/stay.call"; }
kill -TERM $stay
wait $stay || { fail "--stay: exit $? after SIGTERM"; cat "$work/stay"; }
grep -q '^\[head\] camera_head: done$' "$work/stay" || { fail "--stay: the head did not end cleanly"; cat "$work/stay"; }

echo "camera head tour: $failures failure(s)"
[ $failures -eq 0 ]
