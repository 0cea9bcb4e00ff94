#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# check-multiarch.sh DEB_DIR_A DEB_DIR_B [CONSUMER.c]: the library and -dev
# packages of two architectures (amd64 and armel, scripts/build-packages.sh)
# install side by side into one scratch root, as Multi-Arch: same promises
# (dpkg refuses a shared path whose contents differ between the two), and
# each architecture's libraries, pkg-config and CMake files land in its own
# directory. With CONSUMER.c, it is built for each architecture with that
# architecture's compiler and pkg-config files and run (armel under
# qemu-arm), and so are that architecture's tools.
set -eu
a=$1 b=$2 src=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
dpkg() { command dpkg --root="$root" --force-not-root --log=/dev/null "$@"; }
archs=
for dir in "$a" "$b"; do
  arch=$(dpkg-deb -f "$(ls "$dir"/libcorekit0_*.deb | head -1)" Architecture)
  archs="$archs $arch"
  [ "$arch" = "$(command dpkg --print-architecture)" ] || dpkg --add-architecture "$arch"
done
set --
for dir in "$a" "$b"; do
  for pkg in libcorekit0 libcorekit-dev libbusline0 libbusline-dev; do
    set -- "$@" "$(ls "$dir"/${pkg}_*.deb | head -1)"
  done
done
# The scratch root has no C library package: only that dependency is forced.
dpkg --force-depends --force-script-chrootless -i "$@" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; exit 1; }
for arch in $archs; do
  triplet=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
  for pkg in libcorekit0 libcorekit-dev libbusline0 libbusline-dev; do
    dpkg -s "$pkg:$arch" | grep -q '^Status: install ok installed' || { echo "$pkg:$arch not installed"; exit 1; }
  done
  for f in libcorekit.so.0 libbusline.so.0 pkgconfig/corekit.pc cmake/busline/buslineConfig.cmake; do
    [ -e "$root/usr/lib/$triplet/$f" ] || { echo "no /usr/lib/$triplet/$f"; exit 1; }
  done
done
[ -z "$src" ] || for arch in $archs; do
  triplet=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
  cc=gcc run=
  if [ "$arch" != "$(command dpkg --print-architecture)" ]; then
    # The target's own C library (libc6:armel, which the cross package build
    # needs too), as on a machine with both architectures installed.
    cc=$triplet-gcc run="qemu-arm -cpu arm926"
  fi
  flags=$(PKG_CONFIG_LIBDIR=$root/usr/lib/$triplet/pkgconfig PKG_CONFIG_SYSROOT_DIR=$root pkg-config --cflags --libs busline corekit)
  "$cc" -std=c99 -Wall -Wextra -Werror -I"$root/usr/include" -L"$root/usr/lib/$triplet" -o "$work/consumer-$arch" "$src" $flags
  LD_LIBRARY_PATH=$root/usr/lib/$triplet $run "$work/consumer-$arch"
  # The tools of that architecture run on the libraries installed beside
  # the other's (unpacked: Multi-Arch: foreign allows one architecture).
  dpkg-deb -x "$(ls "$a"/camplatform-tools_*_"$arch".deb "$b"/camplatform-tools_*_"$arch".deb 2>/dev/null | head -1)" "$work/tools-$arch"
  LD_LIBRARY_PATH=$root/usr/lib/$triplet $run "$work/tools-$arch/usr/bin/buscli" --help >/dev/null
  LD_LIBRARY_PATH=$root/usr/lib/$triplet $run "$work/tools-$arch/usr/bin/gimbal-sim" --quiet --out "$work/sim-$arch" abs:100 >/dev/null
  echo "$arch: consumer, buscli and gimbal-sim run"
done
echo "installed side by side:$archs"
