#!/bin/bash
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# run-vm-versatilepb.sh: boots the board's Linux 4.4 for ARMv5 (ARM926EJ-S)
# under qemu-system-arm -M versatilepb -cpu arm926 with a busybox initramfs
# holding the given kernel modules, armel programs and files, runs one test
# script inside and exits with that script's exit status (run-vm-versatilepb.sh
# --help; the rest as in vm-rig.sh). Defaults come from the trees
# scripts/fetch-arm-kernels.sh unpacks ($CK_ARM_KERNELS, else
# build-arm-kernels in the source tree): linux-4.4-armv5/zImage, the
# versatile-pb.dtb beside the kernel and busybox-static:armel. One CPU and
# 256 MB, qemu's most for this machine. The kernel is booted with
# alignment=5, so an unaligned access from user space is a SIGBUS, where a
# real ARMv5 would silently load a rotated word.
source "$(dirname "$0")/vm-rig.sh"
source "$rig_dir/armel-guest.sh"

arm_kernels=${CK_ARM_KERNELS:-$(cd "$rig_dir/../.." && pwd)/build-arm-kernels}
# This machine has no power switch: "poweroff -f" halts the kernel and qemu
# runs on; a reboot ends qemu (-no-reboot).
rig_power_off="reboot -f"

rig_options() {
  echo "  versatilepb: [--dtb file] [--sysroot dir]"
}

rig_defaults() {
  [ -n "$kernel" ] || kernel=$arm_kernels/linux-4.4-armv5/zImage
  [ -n "$dtb" ] || dtb=$(dirname "$kernel")/versatile-pb.dtb
  [ -n "$busybox" ] || busybox=$arm_kernels/bin/busybox
  [ -e "$busybox" ] || busybox=""
}

rig_check() { arm_rig_check; }
rig_applets() { arm_rig_applets; }
rig_libs() { arm_rig_libs "$1"; }
rig_host_path() { arm_rig_host_path "$1"; }

rig_qemu() {
  qemu=(qemu-system-arm -M versatilepb -cpu arm926 -m 256 -nographic -no-reboot
    -serial stdio -monitor none -audiodev none,id=snd0
    -kernel "$kernel" -dtb "$dtb" -initrd "$1"
    -append "console=ttyAMA0 alignment=5 $(kernel_args)")
}

rig_main "$@"
