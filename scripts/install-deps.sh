#!/bin/bash
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# install-deps.sh [build|test]: installs the Debian 12 packages a profile needs,
# running apt-get only when something is missing. The test profile also
# fetches the armel kernel trees, kernel and busybox (fetch-arm-kernels.sh),
# and installs the benchmarks' peers for armel where the archive lets it:
# a multiarch -dev package installs only beside the same version of its
# amd64 libraries, so one the archive has in another version for armel is
# named and left out (that benchmark builds without it for armel, and
# cmake says so).
set -euo pipefail
profile=${1:-test}
here=$(cd "$(dirname "$0")" && pwd)

# dpkg-dev and file: what building the Debian packages takes first (dpkg-shlibdeps, the strip step).
build_pkgs="cmake ninja-build make gcc g++ pkg-config googletest libgtest-dev binutils iproute2 util-linux
  dpkg-dev file libjson-c-dev"
test_pkgs="$build_pkgs
  gcc-arm-linux-gnueabi g++-arm-linux-gnueabi binutils-arm-linux-gnueabi libc6-dev-armel-cross qemu-user
  qemu-system-x86 linux-image-amd64 linux-headers-amd64 busybox-static cpio kmod
  qemu-system-arm linux-kbuild-6.1 sparse
  lintian devscripts
  clang libclang-rt-14-dev clang-tidy clang-format iproute2 util-linux python3
  libevent-dev libuv1-dev libbenchmark-dev dbus libdbus-1-dev libspeexdsp-dev
  dnsmasq-base libc-ares-dev zlib1g-dev
  musl:armel musl-dev:armel
  rsyslog tshark reuse
  debhelper dh-dkms dkms abigail-tools crossbuild-essential-armel libstdc++6:armel"

# What the armel build can use but does without (buscli's json-c, the
# benchmarks' peers), each on its own (libc6:armel
# named, so that apt takes the one beside the installed amd64 C library).
armel_peers="libjson-c-dev:armel libuv1-dev:armel libspeexdsp-dev:armel libevent-dev:armel libc-ares-dev:armel libdbus-1-dev:armel"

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
# zlib for the armel benchmarks (their CRC peer), in the cross tree where
# the cross compiler and qemu-arm -L look. zlib1g-dev:armel installs only
# when its version is the amd64 one's; when an update moved amd64 on, the
# armel packages are unpacked into the cross tree instead.
install_armel_zlib() {
  local cross=/usr/arm-linux-gnueabi
  [ -e "$cross/lib/libz.so" ] || [ -e /usr/lib/arm-linux-gnueabi/libz.so ] && return 0
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends zlib1g-dev:armel && return 0
  local tmp
  tmp=$(mktemp -d)
  (cd "$tmp" && apt-get download zlib1g:armel zlib1g-dev:armel) || { rm -rf "$tmp"; return 1; }
  for deb in "$tmp"/*.deb; do dpkg -x "$deb" "$tmp/root"; done
  $sudo cp -a "$tmp"/root/usr/include/zlib.h "$tmp"/root/usr/include/zconf.h "$cross/include/"
  $sudo cp -a "$tmp"/root/{,usr/}lib/arm-linux-gnueabi/libz.so.* "$cross/lib/" 2>/dev/null || true
  # The development link names the library's absolute path on an armel system.
  $sudo ln -sf libz.so.1 "$cross/lib/libz.so"
  rm -rf "$tmp"
}
if [ "$profile" = test ]; then
  for p in $armel_peers; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' && continue
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends libc6:armel "$p" \
      >/dev/null 2>&1 || echo "install-deps: $p cannot be installed beside this system's packages; left out"
  done
  install_armel_zlib
  "$here/fetch-arm-kernels.sh"
fi
