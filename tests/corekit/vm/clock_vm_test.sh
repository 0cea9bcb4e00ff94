#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# Runs inside the test VM (emulated PC with its CMOS RTC at /dev/rtc0, TZ set
# 8 hours east of UTC): the RTC and wall-clock checks, then the kernel's own
# record of the drop_caches values it was given.
failures=0
pass() { echo "ok $1"; }
fail() { echo "FAIL $1${2:+: $2}"; failures=$((failures + 1)); }

[ -c /dev/rtc0 ] && pass rtc-device || fail rtc-device "no /dev/rtc0"
dmesg -c >/dev/null
clock_vm_check && pass clock_vm_check || fail clock_vm_check

# The kernel logs each value it takes: 1, 2, 3 and nothing for 0 or 4.
taken=$(dmesg | sed -n 's/.*drop_caches: \([0-9]*\)$/\1/p' | tr '\n' ' ')
[ "$taken" = "1 2 3 " ] && pass drop-caches-taken || fail drop-caches-taken "kernel took: $taken"

echo "clock VM test: $failures failure(s)"
[ $failures -eq 0 ]
