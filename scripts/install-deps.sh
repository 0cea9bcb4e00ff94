#!/bin/bash
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# install-deps.sh [build|test]: installs the Debian 12 packages a profile needs,
# running apt-get only when something is missing. The test profile also
# fetches the armel kernel trees, kernel and busybox (fetch-arm-kernels.sh).
set -euo pipefail
profile=${1:-test}
here=$(cd "$(dirname "$0")" && pwd)

build_pkgs="cmake ninja-build make gcc g++ pkg-config googletest libgtest-dev binutils iproute2 util-linux"
test_pkgs="$build_pkgs
  gcc-arm-linux-gnueabi g++-arm-linux-gnueabi binutils-arm-linux-gnueabi libc6-dev-armel-cross qemu-user
  qemu-system-x86 linux-image-amd64 linux-headers-amd64 busybox-static cpio kmod
  qemu-system-arm linux-kbuild-6.1 sparse
  lintian
  clang libclang-rt-14-dev clang-tidy clang-format iproute2 util-linux python3
  libevent-dev libuv1-dev libbenchmark-dev dbus libdbus-1-dev libspeexdsp-dev
  dnsmasq-base libc-ares-dev e2fsprogs
  musl:armel musl-dev:armel
  rsyslog tshark reuse"

case $profile in
  build) wanted=$build_pkgs ;;
  test) wanted=$test_pkgs ;;
  *) echo "usage: $0 [build|test]" >&2; exit 2 ;;
esac

sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo
# The armel kernels come from the armel archive: its lists are fetched with
# the others.
if [ "$profile" = test ] && ! dpkg --print-foreign-architectures | grep -qx armel; then
  $sudo dpkg --add-architecture armel
fi

missing=()
for p in $wanted; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $sudo apt-get update -q
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if [ "$profile" = test ]; then
  "$here/fetch-arm-kernels.sh"
fi
