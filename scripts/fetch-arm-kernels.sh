#!/bin/bash
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# fetch-arm-kernels.sh [dir] | --help: fetches what the ARM kernel-module builds and
# the ARM VM need from Debian's armel archive and unpacks it into dir
# (default: $CK_ARM_KERNELS, else build-arm-kernels in the source tree):
#
#   usr/src/linux-headers-<abi>-{common,rpi,marvell}   kernel build trees
#   boot/vmlinuz-<abi>-rpi                             ARMv6 kernel (qemu -M raspi0)
#   usr/lib/linux-image-<abi>-rpi/bcm2835-rpi-zero.dtb its device tree
#   bin/busybox                                        static armel busybox
#   abi                                                the <abi> above
#   linux-4.4-armv5/{zImage,versatile-pb.dtb,linux-headers-4.4.155-armv5}
#   linux-4.4-armv5/debug/...                          the board's Linux 4.4 (ARMv5,
#                                                      qemu -M versatilepb) and its
#                                                      lock-checking build
#
# The armel header packages cannot be installed next to the amd64 system
# (they pull in the armel compiler and C library), so they are downloaded and
# unpacked. The ABI is the one apt offers for armel, which can lag amd64's.
# Nothing is fetched when dir already holds that ABI.
#
# The 4.4 kernels are not in any archive: they are copied from
# $CK_LINUX44_SOURCE (default ../shared/kernels/linux-4.4-armv5 beside the
# source tree), unpacked again only when a file there changed. Without
# that directory the armel build has no 4.4 flavour, which scripts/test.sh
# reports.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# The comment block at the top of this file, up to its first other line.
usage() { awk 'NR > 3 && /^#/ { sub(/^# ?/, ""); print; next } NR > 3 { exit }' "$0"; }
case ${1:-} in
  -h|--help) usage; exit 0 ;;
  -*) echo "fetch-arm-kernels: unknown option $1" >&2; usage >&2; exit 2 ;;
esac
[ $# -le 1 ] || { echo "fetch-arm-kernels: one directory only" >&2; exit 2; }
dest=${1:-${CK_ARM_KERNELS:-$root/build-arm-kernels}}
started=$(date +%s)

sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo
if ! dpkg --print-foreign-architectures | grep -qx armel; then
  $sudo dpkg --add-architecture armel
fi
# linux-image-rpi:armel depends on exactly one linux-image-<abi>-rpi.
# Before the armel lists are fetched apt knows no such package.
armel_abi() {
  { apt-cache depends linux-image-rpi:armel 2>/dev/null || true; } |
    sed -n 's/^ *Depends: linux-image-\(.*\)-rpi:armel$/\1/p' | head -1
}
abi=$(armel_abi)
if [ -z "$abi" ]; then
  $sudo apt-get update -q
  abi=$(armel_abi)
fi
[ -n "$abi" ] || { echo "fetch-arm-kernels: apt offers no linux-image-rpi:armel" >&2; exit 1; }

# fetch_linux44: the board kernels, beside the Debian ones.
fetch_linux44() {
  local src=${CK_LINUX44_SOURCE:-$root/../shared/kernels/linux-4.4-armv5}
  local out=$dest/linux-4.4-armv5
  if [ ! -f "$src/headers.tar.xz" ] || [ ! -f "$src/debug/headers.tar.xz" ]; then
    echo "fetch-arm-kernels: no Linux 4.4 kernels in $src (set CK_LINUX44_SOURCE)" >&2
    return 0
  fi
  local stamp
  stamp=$(cd "$src" && stat -L -c '%n %s %Y' zImage versatile-pb.dtb headers.tar.xz debug/zImage debug/headers.tar.xz)
  [ "$(cat "$out/stamp" 2>/dev/null)" = "$stamp" ] && return 0
  echo "fetch-arm-kernels: Linux 4.4 from $src into $out"
  rm -rf "$out"
  local sub
  for sub in . debug; do
    mkdir -p "$out/$sub"
    cp "$src/$sub/zImage" "$src/$sub/versatile-pb.dtb" "$out/$sub/"
    tar -xJf "$src/$sub/headers.tar.xz" -C "$out/$sub"
  done
  echo "$stamp" >"$out/stamp"
}

if [ "$(cat "$dest/abi" 2>/dev/null)" = "$abi" ]; then
  fetch_linux44
  exit 0
fi
echo "fetch-arm-kernels: Debian armel kernel $abi into $dest"

debs=$(mktemp -d)
trap 'rm -rf "$debs"' EXIT
# apt downloads as its own user where it can write.
chown _apt "$debs" 2>/dev/null || true
download() {
  (cd "$debs" && apt-get download -q \
    "linux-headers-$abi-common" "linux-headers-$abi-rpi:armel" "linux-headers-$abi-marvell:armel" \
    "linux-image-$abi-rpi:armel" busybox-static:armel)
}
# Lists older than the archive name packages it no longer has.
if ! download; then
  # What the failed run fetched may be of another ABI than the retry's.
  rm -f "$debs"/*.deb
  $sudo apt-get update -q
  abi=$(armel_abi)
  download
fi

rm -rf "$dest"
mkdir -p "$dest"
for deb in "$debs"/linux-headers-*.deb; do dpkg-deb -x "$deb" "$dest"; done
# Of the kernel image only the kernel and the Pi Zero's device tree; of
# busybox only the program.
dpkg-deb --fsys-tarfile "$debs"/linux-image-*.deb |
  tar -x -C "$dest" "./boot/vmlinuz-$abi-rpi" "./usr/lib/linux-image-$abi-rpi/bcm2835-rpi-zero.dtb"
dpkg-deb --fsys-tarfile "$debs"/busybox-static_*.deb | tar -x -C "$dest" ./bin/busybox

# Each flavour's Makefile includes the common tree by its absolute installed
# path; the trees' scripts and tools are relative links to the host's
# linux-kbuild package.
for flavour in rpi marvell; do
  sed -i "s|^include /usr/src/|include $dest/usr/src/|" "$dest/usr/src/linux-headers-$abi-$flavour/Makefile"
done
kbuild=$(readlink "$dest/usr/src/linux-headers-$abi-common/scripts")
kbuild=${kbuild#../../lib/}
kbuild=${kbuild%/scripts}
[ -d "/usr/lib/$kbuild" ] || { echo "fetch-arm-kernels: /usr/lib/$kbuild missing (package $kbuild)" >&2; exit 1; }
mkdir -p "$dest/usr/lib"
ln -sfn "/usr/lib/$kbuild" "$dest/usr/lib/$kbuild"

echo "$abi" >"$dest/abi"
fetch_linux44
echo "fetch-arm-kernels: done in $(($(date +%s) - started)) s"
