#!/bin/bash
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# run-vm.sh: boots the distribution's x86-64 kernel under qemu-system-x86_64
# with a small busybox initramfs holding the given kernel modules, programs
# and files, runs one test script inside and exits with that script's exit
# status. Options, the VM's contents and exit statuses: run-vm.sh --help
# and vm-rig.sh. Defaults: the newest /boot/vmlinuz-*, the host's
# static busybox, 512 MB, 2 CPUs, TCG (VM_ACCEL=kvm or --accel kvm for KVM).
source "$(dirname "$0")/vm-rig.sh"

rig_options() {
  echo "  pc: [--memory MB] [--smp N] [--accel tcg|kvm]"
}

rig_defaults() {
  if [ -z "$kernel" ]; then
    kernel=$(ls /boot/vmlinuz-* 2>/dev/null | sort -V | tail -1 || true)
  fi
  [ -n "$busybox" ] || busybox=$(command -v busybox || true)
}

rig_check() {
  if ldd "$busybox" >/dev/null 2>&1; then die "$busybox is not static (package busybox-static)"; fi
  command -v qemu-system-x86_64 >/dev/null || die "qemu-system-x86_64 not found (package qemu-system-x86)"
}

rig_applets() { "$busybox" --list; }
rig_libs() { ldd "$1" 2>/dev/null | grep -oE '/[^ ]+' || true; }
rig_host_path() { echo "$1"; }

rig_qemu() {
  local accel_opts=(-accel tcg,thread=multi) cpu=max
  if [ "$accel" = kvm ]; then
    accel_opts=(-accel kvm)
    cpu=host
  fi
  qemu=(qemu-system-x86_64 "${accel_opts[@]}" -cpu "$cpu"
    -m "$memory" -smp "$smp" -nographic -no-reboot -nodefaults
    -serial stdio -monitor none
    -kernel "$kernel" -initrd "$1"
    -append "console=ttyS0 $(kernel_args)")
}

rig_main "$@"
