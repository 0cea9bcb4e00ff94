#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# Runs inside the test VM: the soak's short mode (scripts/soak.sh) on the
# kernel's bus router, dms_router.ko on netlink protocol 30, with the
# service driving gimbal.ko's devices (on the GPIO and timer stand-ins,
# with the head's parameters). Afterwards the modules must unload and the
# kernel log must be clean. The exit status is the number of failures.
failures=0
pass() { echo "ok $1"; }
fail() { echo "FAIL $1${2:+: $2}"; failures=$((failures + 1)); }
expect() { name=$1; shift; if "$@"; then pass "$name"; else fail "$name"; fi; }
unset BUSLINE_ROUTER
PARAMS=/files/head.params

insmod "$VM_MODULES/gpio_stub.ko" base=256 || { echo "FAIL gpio stand-in"; exit 1; }
insmod "$VM_MODULES/qs_hrtimer.ko" || { echo "FAIL timer stand-in"; exit 1; }
expect router-loads insmod "$VM_MODULES/dms_router.ko"
# shellcheck disable=SC2046 # one module parameter per word
expect module-loads insmod "$VM_MODULES/gimbal.ko" $(grep -v '^#' $PARAMS)

# SOAK_DURATION (seconds) in the VM's environment asks for a longer run.
if [ -n "${SOAK_DURATION:-}" ]; then length="--duration $SOAK_DURATION"; else length=--short; fi
# shellcheck disable=SC2086 # one option, or an option and its value
expect soak sh /files/soak.sh $length --kernel-router --bin /bin --params $PARAMS

expect unload rmmod gimbal
expect router-unloads rmmod dms_router
if dmesg | grep -E 'WARNING|BUG|Oops|Call Trace|general protection'; then
  fail kernel-log-clean
else
  pass kernel-log-clean
fi
echo "camera head soak VM test: $failures failure(s)"
[ $failures -eq 0 ]
