#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# Runs inside the VM: one bus test program ($BUS_SUITE, in /bin) over real
# netlink protocol 30, routed by the dms_router module, with the default
# transport (no BUSLINE_ROUTER).
unset BUSLINE_ROUTER
insmod "$VM_MODULES/dms_router.ko" || { echo "FAIL router-loads"; exit 1; }
"$BUS_SUITE" --gtest_color=no
rc=$?
rmmod dms_router || { echo "FAIL router-unloads"; rc=1; }
if dmesg | grep -E 'WARNING|BUG|Oops|Call Trace'; then
  echo "FAIL kernel-log-clean"
  rc=1
fi
echo "$BUS_SUITE in the VM: exit $rc"
exit $rc
