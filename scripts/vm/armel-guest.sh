# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# armel-guest.sh: what the ARM rigs (run-vm-arm.sh, run-vm-versatilepb.sh)
# share, sourced after vm-rig.sh: the guest runs armel programs, whose C
# library comes from the cross sysroot and whose libraries the armel loader
# lists under qemu-arm.

arm_rig_check() {
  [ -r "$dtb" ] || die "no device tree $dtb"
  [ -f "$sysroot/lib/ld-linux.so.3" ] || die "no armel C library in $sysroot (package libc6-armel-cross)"
  command -v qemu-arm >/dev/null || die "qemu-arm not found (package qemu-user)"
  command -v qemu-system-arm >/dev/null || die "qemu-system-arm not found (package qemu-system-arm)"
}

arm_rig_applets() { qemu-arm "$busybox" --list; }
# The armel loader lists what a program loads, run under qemu-arm with the
# cross C library as its root: "name => path (address)" for a library and
# "/lib/ld-linux.so.3 => host path (address)" for itself; the guest's paths
# are the first absolute ones. The sysroot's /lib comes first, ahead of
# the loader's cache: where Debian's own armel C library is installed too,
# the cache names that one, another build of glibc than the loader's.
arm_rig_libs() {
  qemu-arm -L "$sysroot" -E LD_LIBRARY_PATH=/lib "$sysroot/lib/ld-linux.so.3" --list "$1" 2>/dev/null |
    awk '$1 ~ /^\// { print $1; next } $2 == "=>" && $3 ~ /^\// { print $3 }'
}
arm_rig_host_path() {
  if [ -e "$sysroot$1" ]; then echo "$sysroot$1"; else echo "$1"; fi
}
