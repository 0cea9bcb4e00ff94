#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# Runs inside the VM: the bus over real netlink protocol 30, routed by the
# dms_router module instead of the host router.
failures=0
pass() { echo "PASS $1"; }
fail() { echo "FAIL $1${2:+: $2}"; failures=$((failures + 1)); }
unset BUSLINE_ROUTER

# Without the router the protocol does not exist.
if bus_service --client >/tmp/no-router.log 2>&1; then
  fail no-router-no-bus "a client ran without the router"
else
  grep -q "Protocol not supported" /tmp/no-router.log && pass no-router-no-bus ||
    fail no-router-no-bus "$(cat /tmp/no-router.log)"
fi

insmod "$VM_MODULES/dms_router.ko" && pass router-loads || fail router-loads

# A service and its client in two processes: discovery by multicast,
# requests and answers by unicast, teardown notices.
bus_service >/tmp/service.log 2>&1 &
service=$!
tries=0
until grep -q "bus_service: ready" /tmp/service.log || [ $tries -ge 500 ]; do
  sleep 0.01
  tries=$((tries + 1))
done
if bus_service --client >/tmp/client.log 2>&1; then
  pass client-served
else
  fail client-served "$(cat /tmp/client.log)"
fi
tries=0
while kill -0 $service 2>/dev/null && [ $tries -lt 500 ]; do
  sleep 0.01
  tries=$((tries + 1))
done
if kill -0 $service 2>/dev/null; then
  kill $service
  fail service-quits "$(cat /tmp/service.log)"
else
  wait $service && grep -q "bus_service: done" /tmp/service.log && pass service-quits ||
    fail service-quits "$(cat /tmp/service.log)"
fi

rmmod dms_router && pass router-unloads || fail router-unloads
dmesg | kernel-log-scan && pass kernel-log-clean || fail kernel-log-clean
echo "busline VM test: $failures failure(s)"
[ $failures -eq 0 ]
