#!/bin/bash
# run-vm-arm.sh: boots Debian's armel Raspberry Pi kernel (ARMv6) under
# qemu-system-arm -M raspi0 with a busybox initramfs holding the given kernel
# modules, armel programs and files, runs one test script inside and exits
# with that script's exit status. Options, the VM's contents and exit
# statuses: see vm-rig.sh (run-vm-arm.sh --help). Defaults come from the
# trees scripts/fetch-arm-kernels.sh unpacks ($CK_ARM_KERNELS, else
# build-arm-kernels in the source tree): its vmlinuz-*-rpi, the Pi Zero's
# device tree beside it and busybox-static:armel. The board has one CPU and
# 512 MB.
source "$(dirname "$0")/vm-rig.sh"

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

rig_check() {
  [ -r "$dtb" ] || die "no device tree $dtb"
  [ -f "$sysroot/lib/ld-linux.so.3" ] || die "no armel C library in $sysroot (package libc6-armel-cross)"
  command -v qemu-arm >/dev/null || die "qemu-arm not found (package qemu-user)"
  command -v qemu-system-arm >/dev/null || die "qemu-system-arm not found (package qemu-system-arm)"
}

rig_applets() { qemu-arm "$busybox" --list; }
# The armel loader lists what a program loads, run under qemu-arm with the
# cross C library as its root: "name => path (address)" for a library and
# "/lib/ld-linux.so.3 => host path (address)" for itself; the guest's paths
# are the first absolute ones.
rig_libs() {
  qemu-arm -L "$sysroot" "$sysroot/lib/ld-linux.so.3" --list "$1" 2>/dev/null |
    awk '$1 ~ /^\// { print $1; next } $2 == "=>" && $3 ~ /^\// { print $3 }'
}
rig_host_path() {
  if [ -e "$sysroot$1" ]; then echo "$sysroot$1"; else echo "$1"; fi
}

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
