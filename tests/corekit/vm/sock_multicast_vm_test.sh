#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# Runs inside the test VM (no network device but lo): the socket cases
# named in $SOCK_CASES, which need the kernel to take IP_MULTICAST_IF. They
# are here because they cannot run elsewhere: a skip fails.
ip link set lo up 2>/dev/null || ifconfig lo up
sock_test --gtest_color=no --gtest_filter="$SOCK_CASES" >/tmp/sock_test.out 2>&1
rc=$?
cat /tmp/sock_test.out
if grep -q '^\[  SKIPPED \]' /tmp/sock_test.out; then
  echo "FAIL: a case skipped"
  rc=1
fi
echo "sock_test $SOCK_CASES in the VM: exit $rc"
exit $rc
