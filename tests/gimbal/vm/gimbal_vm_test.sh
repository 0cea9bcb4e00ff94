#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# Runs inside the test VM: loads the stand-ins and the motor module and
# drives both axes through /dev/x-motor and /dev/y-motor. Prints "ok NAME" or
# "FAIL NAME" per check; the exit status is the number of failures.
failures=0

pass() { echo "ok $1"; }
fail() { echo "FAIL $1${2:+: $2}"; failures=$((failures + 1)); }
# expect NAME COMMAND...: the command must succeed
expect() { name=$1; shift; if "$@"; then pass "$name"; else fail "$name"; fi; }

# The pan axis of the worked example and a short tilt axis; both at the
# model's top step rate where a speed of 0 is asked for.
X_PARAMS="CONFIG_X_MOTOR_MODEL=24BYJ48_64 CONFIG_X_MOTOR_GPIO_A=256 CONFIG_X_MOTOR_GPIO_B=257
  CONFIG_X_MOTOR_GPIO_C=258 CONFIG_X_MOTOR_GPIO_D=259 CONFIG_X_MOTOR_DIRECTION=1
  CONFIG_X_MOTOR_MAX_SPEED=100 CONFIG_X_MOTOR_START_ANGLE=0 CONFIG_X_MOTOR_END_ANGLE=340
  CONFIG_X_MOTOR_PHY_START_ANGLE=-5 CONFIG_X_MOTOR_PHY_END_ANGLE=345
  CONFIG_X_MOTOR_CONSTRUCT_MASTER_TEETH=10 CONFIG_X_MOTOR_CONSTRUCT_SLAVE_TEETH=60"
Y_PARAMS="CONFIG_Y_MOTOR_GPIO_A=260 CONFIG_Y_MOTOR_GPIO_B=261
  CONFIG_Y_MOTOR_GPIO_C=262 CONFIG_Y_MOTOR_GPIO_D=263 CONFIG_Y_MOTOR_DIRECTION=1
  CONFIG_Y_MOTOR_MAX_SPEED=1000 CONFIG_Y_MOTOR_START_ANGLE=0 CONFIG_Y_MOTOR_END_ANGLE=10
  CONFIG_Y_MOTOR_PHY_START_ANGLE=-1 CONFIG_Y_MOTOR_PHY_END_ANGLE=11
  CONFIG_Y_MOTOR_CONSTRUCT_MASTER_TEETH=10 CONFIG_Y_MOTOR_CONSTRUCT_SLAVE_TEETH=10"
Y_MODEL="CONFIG_Y_MOTOR_MODEL=24BYJ48_64"

load() { insmod "$VM_MODULES/gimbal.ko" $X_PARAMS $Y_PARAMS "$@"; }
unload() { rmmod gimbal; }
loaded() { grep -q '^gimbal ' /proc/modules; }
nothing_registered() {
  ! loaded &&
  ! grep -q ' motor$' /proc/devices && [ ! -e /sys/class/x-motor ] && [ ! -e /sys/class/y-motor ] &&
    [ ! -e /dev/x-motor ] && [ ! -e /dev/y-motor ]
}
line_level() { sed -n "s/^$1 \([01]\) .*/\1/p" /sys/kernel/debug/gpio_stub/lines; }
coils_idle() { for l in "$@"; do [ "$(line_level "$l")" = 0 ] || return 1; done; }
# Each section reads the kernel log from its own start; the whole log is
# kept for the final check.
new_log_section() { dmesg -c >>/tmp/kernel.log; }

insmod "$VM_MODULES/gpio_stub.ko" base=256 || { echo "FAIL gpio stand-in"; exit 1; }
insmod "$VM_MODULES/qs_hrtimer.ko" || { echo "FAIL timer stand-in"; exit 1; }
new_log_section

# --- both axes, every operation through the device nodes
expect load-both load $Y_MODEL
expect registered-messages sh -c 'dmesg | grep -q "Registered character driver x-motor" &&
  dmesg | grep -q "Registered character driver y-motor"'
expect device-numbers sh -c '[ "$(cat /sys/class/x-motor/x-motor/dev)" = 151:0 ] &&
  [ "$(cat /sys/class/y-motor/y-motor/dev)" = 151:1 ] && grep -q "^151 motor$" /proc/devices'
expect nodes sh -c '[ -c /dev/x-motor ] && [ -c /dev/y-motor ]'
gimbal_vm_check command-values info status-after-load abs-wait stop relative limits \
  calibration unknown-action bad-pointer malformed-commands open-for-writing dump command-handoff ||
  failures=$((failures + 1))

# Closing a descriptor puts the coils at their idle level: raise one line
# by hand first, then open and close the axis.
echo 256 >/sys/class/gpio/export && echo high >/sys/class/gpio/gpio256/direction &&
  echo 256 >/sys/class/gpio/unexport
if [ "$(line_level 256)" = 1 ]; then
  motorctl status >/dev/null
  expect close-sets-idle coils_idle 256 257 258 259
else
  fail close-sets-idle "could not raise line 256"
fi
expect motorctl-info sh -c 'motorctl info | grep -q "^max_steps: 23210$"'
expect motorctl-units sh -c 'motorctl info | grep -qx "angle_range: 340 degrees" &&
  motorctl info | grep -qx "max_speed: 100 (10.0 degrees/s)"'
# A negative distance is an argument, and 60 steps of 23210 over 340 degrees
# read as 0.9 degrees.
expect motorctl-negative-distance sh -c 'motorctl limit 0 0 && motorctl -w abs 100 &&
  motorctl -w rel -40 && motorctl status | grep -qx "steps: 60" &&
  motorctl status | grep -qx "angle: 0.9 degrees"'
expect motorctl-dump-printed sh -c 'motorctl dump | grep -q "steps:60 "'

# --- unload while a motion and a calibration run
gimbal_vm_check start-long-move start-calibration || failures=$((failures + 1))
expect unload-while-moving unload
expect unload-leaves-coils-idle coils_idle 256 257 258 259 260 261 262 263
expect unload-removes-everything nothing_registered

# --- tilt axis not supported: only 151:0
new_log_section
expect load-without-tilt load CONFIG_Y_MOTOR_SUPPORT=0
expect only-pan-device sh -c '[ -c /dev/x-motor ] && [ ! -e /dev/y-motor ] &&
  [ ! -e /sys/class/y-motor ] && [ "$(cat /sys/class/x-motor/x-motor/dev)" = 151:0 ]'
expect unload-without-tilt unload

# --- tilt model missing: the load fails and the pan axis is undone
new_log_section
if load; then
  fail missing-model-fails-load
  unload
else
  pass missing-model-fails-load
fi
expect missing-model-messages sh -c 'dmesg | grep -qF "motor model (null) match failed" &&
  dmesg | grep -qF "motor 1 init failed"'
expect missing-model-leaves-nothing nothing_registered
loaded && fail missing-model-module-gone

# --- a coil line outside the GPIO space (-1): logged, the motion still runs,
# and the tick does not flood the kernel log with warnings
new_log_section
expect load-with-bad-line load $Y_MODEL CONFIG_Y_MOTOR_GPIO_A=-1
expect bad-line-move-ends motorctl -y -w abs 40
expect bad-line-reaches-target sh -c 'motorctl -y status | grep -q "^steps: 40$"'
expect bad-line-message sh -c 'dmesg | grep -qF "invalid motor gpio -1"'
expect bad-line-no-warnings sh -c '! dmesg | grep -qE "WARNING|invalid GPIO"'
expect unload-with-bad-line unload

# --- twenty loads and unloads in a row
new_log_section
cycles=0
while [ $cycles -lt 20 ]; do
  load $Y_MODEL || break
  motorctl -y -w abs 20 >/dev/null || break
  unload || break
  cycles=$((cycles + 1))
done
[ $cycles -eq 20 ] && pass load-unload-20 || fail load-unload-20 "stopped after $cycles"
expect cycles-leave-nothing nothing_registered

# --- the kernel log of the whole run
new_log_section
expect kernel-log-clean kernel-log-scan /tmp/kernel.log

echo "gimbal VM test: $failures failure(s)"
[ $failures -eq 0 ]
