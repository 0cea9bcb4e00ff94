#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# Runs inside the VM: the bus benchmarks on the kernel router (dms_router.ko
# on netlink protocol 30) and on the host router, each next to raw Unix
# datagrams in the same VM.
insmod "$VM_MODULES/dms_router.ko" || { echo "dms_router did not load"; exit 1; }
insmod "$VM_MODULES/dms_monitor.ko" || { echo "dms_monitor did not load"; exit 1; }
# The emulated machine is slow: shorter runs unless told otherwise.
BENCH_ARGS=${BENCH_ARGS:-short}
rc=0
echo "=== bench_busline (in the VM) ==="
bench_busline $BENCH_ARGS || rc=1
echo "=== bench_busline_fanout, kernel router (in the VM) ==="
bench_busline_fanout $BENCH_ARGS || rc=1
echo "=== bench_busline_fanout, host router (in the VM) ==="
BUSLINE_ROUTER=host bench_busline_fanout $BENCH_ARGS || rc=1
echo "=== bench_busline_tap (in the VM) ==="
bench_busline_tap $BENCH_ARGS || rc=1
exit $rc
