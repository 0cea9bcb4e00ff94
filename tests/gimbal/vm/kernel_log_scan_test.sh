#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# kernel_log_scan_test.sh <kernel-log-scan.sh>: the kernel messages that
# fail a VM run, in the formats of the kernels the rigs boot (x86-64 and
# ARM 6.1, ARM 4.4 with and without the lock checker), and lines that must
# not: ordinary boot messages and a test's own output.
scan=$1
failures=0
# expect <flagged|clean> <line>
expect() {
  if printf '%s\n' "$2" | sh "$scan" >/dev/null; then got=clean; else got=flagged; fi
  if [ "$got" = "$1" ]; then
    echo "ok $1: $2"
  else
    echo "FAIL want $1, got $got: $2"; failures=$((failures + 1))
  fi
}
expect flagged '[    3.103764] [ INFO: possible recursive locking detected ]'
expect flagged '[    3.100000] [ INFO: possible circular locking dependency detected ]'
expect flagged '[    2.000000] WARNING: possible recursive locking detected'
expect flagged '[    9.400302] [<c001ac64>] (unwind_backtrace) from [<c0017f38>] (show_stack+0x10/0x14)'
expect flagged '[    1.234567]  unwind_backtrace from show_stack+0x18/0x1c'
expect flagged '[    1.234567] Call Trace:'
expect flagged '[    0.886479] Alignment trap: prog (50) PC=0x0042459c Instr=0xe5900000 Address=0x0042603d FSR 0x001'
expect flagged '[    5.000000] BUG: sleeping function called from invalid context at kernel/locking/mutex.c:97'
expect flagged '[    5.000000] ODEBUG: free active (active state 0) object type: work_struct hint: f+0x0/0x4'
expect clean '[    0.000000] sp804: timer clock not found: -2'
expect clean '[    0.039495] ... MAX_LOCKDEP_SUBCLASSES:  8'
expect clean 'WARNING: text a test printed itself, not the kernel'
echo "kernel-log-scan: $failures failure(s)"
[ $failures -eq 0 ]
