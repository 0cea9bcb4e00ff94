#!/bin/bash
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# run-vm-arm.sh: boots Debian's armel Raspberry Pi kernel (ARMv6) under
# qemu-system-arm -M raspi0 with a busybox initramfs holding the given kernel
# modules, armel programs and files, runs one test script inside and exits
# with that script's exit status. Options, the VM's contents and exit
# statuses: run-vm-arm.sh --help and vm-rig.sh. Defaults come from the
# trees scripts/fetch-arm-kernels.sh unpacks ($CK_ARM_KERNELS, else
# build-arm-kernels in the source tree): its vmlinuz-*-rpi, the Pi Zero's
# device tree beside it and busybox-static:armel. The board has one CPU and
# 512 MB.
source "$(dirname "$0")/vm-rig.sh"
source "$rig_dir/armel-guest.sh"

rig_options() {
  echo "  raspi0: [--dtb file] [--sysroot dir]"
}

arm_kernels=${CK_ARM_KERNELS:-$(cd "$rig_dir/../.." && pwd)/build-arm-kernels}

rig_defaults() {
  if [ -z "$kernel" ]; then
    kernel=$(ls "$arm_kernels"/boot/vmlinuz-*-rpi 2>/dev/null | sort -V | tail -1 || true)
  fi
  if [ -z "$dtb" ]; then
    local release=${kernel##*/vmlinuz-}
    dtb=$(dirname "$kernel")/../usr/lib/linux-image-$release/bcm2835-rpi-zero.dtb
  fi
  [ -n "$busybox" ] || busybox=$arm_kernels/bin/busybox
  [ -e "$busybox" ] || busybox=""
}

rig_check() { arm_rig_check; }
rig_applets() { arm_rig_applets; }
rig_libs() { arm_rig_libs "$1"; }
rig_host_path() { arm_rig_host_path "$1"; }

# Not started: the power-domain driver (qemu lacks its registers; the kernel
# faults and panics) and the I2C driver (its clock rate is 0 under qemu,
# which prints division-by-zero dumps).
rig_qemu() {
  qemu=(qemu-system-arm -M raspi0 -nographic -no-reboot
    -serial stdio -monitor none
    -kernel "$kernel" -dtb "$dtb" -initrd "$1"
    -append "console=ttyAMA0 earlycon=pl011,0x20201000 $(kernel_args) initcall_blacklist=bcm2835_power_driver_init,bcm2835_i2c_driver_init")
}

rig_main "$@"
