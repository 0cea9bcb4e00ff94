#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# Runs inside the test VM: the camera-head tour against the loaded modules.
# gimbal.ko (on the GPIO and timer stand-ins) with the head's parameters,
# the bus on netlink protocol 30 routed by dms_router.ko, the service on
# /dev/x-motor and /dev/y-motor, the log collector and the scripted tour.
# The final positions are read back from the service's status and from the
# GPIO stand-in's write counters. Prints "ok NAME" or "FAIL NAME" per
# check; the exit status is the number of failures.
failures=0
pass() { echo "ok $1"; }
fail() { echo "FAIL $1${2:+: $2}"; failures=$((failures + 1)); }
# expect NAME COMMAND...: the command must succeed
expect() { name=$1; shift; if "$@"; then pass "$name"; else fail "$name"; fi; }
unset BUSLINE_ROUTER

LINES=/sys/kernel/debug/gpio_stub/lines
PARAMS=/files/head.params
PAN_LINE_A=$(sed -n 's/^CONFIG_X_MOTOR_GPIO_A=//p' $PARAMS)
TILT_LINE_A=$(sed -n 's/^CONFIG_Y_MOTOR_GPIO_A=//p' $PARAMS)

. /files/wait-line.sh
writes() { sed -n "s/^$1 [01] \([0-9]*\)$/\1/p" $LINES; }
reset_counts() { echo 0 >$LINES; }

insmod "$VM_MODULES/gpio_stub.ko" base=256 || { echo "FAIL gpio stand-in"; exit 1; }
insmod "$VM_MODULES/qs_hrtimer.ko" || { echo "FAIL timer stand-in"; exit 1; }
expect router-loads insmod "$VM_MODULES/dms_router.ko"
# shellcheck disable=SC2046 # one module parameter per word
expect module-loads insmod "$VM_MODULES/gimbal.ko" $(grep -v '^#' $PARAMS)
expect device-nodes sh -c '[ -c /dev/x-motor ] && [ -c /dev/y-motor ]'

buscli logd >/tmp/logd.log 2>&1 &
logd=$!
expect logd-ready wait_line /tmp/logd.log "collecting logs as endpoint 5000" 60
camera_head >/tmp/head.log 2>&1 &
head=$!
expect service-on-devices wait_line /tmp/head.log "camera_head: ready as endpoint 310: pan 0.0..340.0 deg, tilt 0.0..90.0 deg on /dev/x-motor and /dev/y-motor" 60

if head_tour --timeout 60 >/tmp/tour.log 2>&1; then pass tour; else fail tour; fi
sed 's/^/[tour] /' /tmp/tour.log
# tour_has LINE: the tour printed exactly this line
tour_has() { grep -qxF -- "$1" /tmp/tour.log; }
expect calibrated-at-the-stops tour_has "  at the end stops: pan -5.0 deg (-22 steps), tilt -5.0 deg (-22 steps)"
expect first-leg tour_has "  pan 90.0 deg (400 steps), tilt 45.0 deg (200 steps)"
expect second-leg tour_has "  pan 60.1 deg (267 steps), tilt 65.0 deg (289 steps)"
expect out-of-range-refused tour_has "  refused: Invalid argument (EINVAL)"
expect tour-done tour_has "tour done"

# The position the service reported last, per axis, in steps.
final=$(sed -n '/^status$/{n;s/^  pan .* deg (\(-\{0,1\}[0-9]*\) steps), tilt .* deg (\(-\{0,1\}[0-9]*\) steps)$/\1 \2/p;}' /tmp/tour.log)
set -- $final
pan=${1:-?} tilt=${2:-?}
echo "service status: pan at $pan steps, tilt at $tilt steps"

# What the service costs while it drives the devices: it runs without the
# C++ runtime, which comes only with the simulated module.
footprint=$(sed -n 's/^\(VmRSS\|VmHWM\|RssAnon\|RssFile\):[[:space:]]*\([0-9]*\) kB$/\1 \2 kB/p' /proc/$head/status | tr '\n' ' ')
echo "camera_head on the devices after the tour: $footprint"
if grep -qE 'libstdc\+\+|camera_head_sim' /proc/$head/maps; then
  fail service-without-cxx-runtime "$(grep -oE '[^ ]*(libstdc\+\+|camera_head_sim)[^ ]*' /proc/$head/maps | sort -u | tr '\n' ' ')"
else
  pass service-without-cxx-runtime
fi

kill -TERM $head
wait $head
expect service-ends grep -q "camera_head: done" /tmp/head.log
expect logd-has-going-down wait_line /tmp/logd.log "camera head going down" 60
kill -TERM $logd
wait $logd
sed 's/^/[head] /' /tmp/head.log
sed 's/^/[logd] /' /tmp/logd.log
expect logd-has-refusal grep -qE 'level 3 log_command\(\):[0-9]+ pan to 400\.0 deg from 311 refused: Invalid argument \(EINVAL\)$' /tmp/logd.log
rests=$(grep -cE 'on_watch\(\):[0-9]+ (pan|tilt) at rest at ' /tmp/logd.log)
[ "$rests" = 7 ] && pass motions-logged || fail motions-logged "$rests ends of motion in the log, want 7"

# The stand-in counts every write of a coil line; a motion of n steps writes
# each line n times plus a fixed number around it (lines requested, coils
# off at the end, the descriptor closed). Home each axis from where the tour
# left it, then home it again from 0 to count that fixed part alone: the
# difference is the distance the coils were stepped, the final position.
# The head's axes have no backlash, so every step moves the axis.
# home AXIS_OPTION LINE: prints the writes of LINE for one move to 0
home() {
  reset_counts
  motorctl "$1" -w abs 0 >/dev/null || echo "motorctl $1 failed" >&2
  writes "$2"
}
for axis in pan tilt; do
  if [ $axis = pan ]; then option=-x line=$PAN_LINE_A want=$pan; else option=-y line=$TILT_LINE_A want=$tilt; fi
  moved=$(home $option "$line")
  fixed=$(home $option "$line")
  counted=$((moved - fixed))
  echo "$axis: line $line written $moved times homing, $fixed times for a move of 0: $counted steps"
  [ "$counted" = "$want" ] && pass "$axis-position-from-coils" ||
    fail "$axis-position-from-coils" "the coils stepped $counted, the service reported $want"
  motorctl $option status | grep -qx 'steps: 0' && pass "$axis-homed" || fail "$axis-homed"
done

expect unload rmmod gimbal
expect router-unloads rmmod dms_router
if dmesg | grep -E 'WARNING|BUG|Oops|Call Trace|general protection'; then
  fail kernel-log-clean
else
  pass kernel-log-clean
fi
echo "camera head VM test: $failures failure(s)"
[ $failures -eq 0 ]
