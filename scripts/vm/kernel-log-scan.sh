#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# kernel-log-scan [file...]: prints the kernel messages in the files (or
# standard input) that tell of a crash dump, a warning or corruption, on x86
# or ARM, and exits 1 if there is any, 0 if the log is clean, 2 if a file
# cannot be read.
#
# Kernel messages are the time-stamped lines ("[    1.234567] ..."), so
# that a console log with a test's own output can be scanned as it stands.
# x86 dumps show "Call Trace"; ARM ones "unwind_backtrace from" (Linux 4.4:
# "(unwind_backtrace) from"; "Backtrace:" without the unwinder), "Internal
# error", "Unable to handle kernel", "Unhandled fault" and "Division by zero
# in kernel"; both mark a dump with "cut here". The lock checker's reports
# start "WARNING: possible ..." on newer kernels and "[ INFO: possible ... ]"
# on 4.4; the report titles are matched too. "Alignment trap" is an
# unaligned access from user space, which a real ARMv5 would not fault on
# but silently load as a rotated word.
patterns='WARNING|BUG|Oops|Kernel panic|leak|refcount|list_del corruption|list_add corruption'
patterns="$patterns|Call Trace|general protection"
patterns="$patterns|unwind_backtrace\)? from|Backtrace:|Internal error|Unable to handle kernel|Unhandled fault|Division by zero in kernel|cut here"
patterns="$patterns|\[ INFO: |possible recursive locking|circular locking dependency|inconsistent lock state|possible irq lock inversion"
patterns="$patterns|lock held when returning|suspicious RCU usage|DEBUG_LOCKS_WARN_ON|ODEBUG:|Alignment trap"
grep -E "\[ *[0-9]+\.[0-9]+\] .*($patterns)" "$@"
case $? in
  0) exit 1 ;;
  1) exit 0 ;;
  *) exit 2 ;;
esac
