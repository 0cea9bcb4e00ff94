#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# check-debs.sh BUILD_DIR ARCH [CC CONSUMER.c]: makes the Debian packages of
# BUILD_DIR with cpack and checks each one's architecture, contents and
# computed dependencies, and that what they install is stripped. With
# CC and CONSUMER.c (native builds), installs them with dpkg into a scratch
# root and builds and runs the consumer against what they installed, with
# pkg-config and with find_package.
set -eu
build=$1 arch=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G DEB -B "$work/debs") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
packages="libcorekit0 libbusline0 libcamplatform-dev camplatform-tools"
for pkg in $packages libcorekit0-dbgsym libbusline0-dbgsym camplatform-tools-dbgsym; do
  deb=$(ls "$work"/debs/${pkg}_*_"$arch".deb 2>/dev/null | head -1)
  [ -n "$deb" ] || { echo "no $arch package $pkg in:"; ls "$work/debs"; exit 1; }
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || { echo "$deb: wrong architecture"; exit 1; }
  dpkg-deb -c "$deb" | awk '{print $6}' >"$work/$pkg.files"
  dpkg-deb -f "$deb" Depends >"$work/$pkg.depends"
  mkdir -p "$work/unpacked/$pkg"
  dpkg-deb -x "$deb" "$work/unpacked/$pkg"
done
expect() { # expect <package> <path pattern>
  grep -qE "$2" "$work/$1.files" || { echo "$1 lacks $2:"; cat "$work/$1.files"; exit 1; }
}
depends() { # depends <package> <dependency pattern>
  grep -qE "$2" "$work/$1.depends" || { echo "$1 does not depend on $2: $(cat "$work/$1.depends")"; exit 1; }
}
expect libcorekit0 '^\./usr/lib/libcorekit\.so\.0'
expect libbusline0 '^\./usr/lib/libbusline\.so\.0'
expect libcamplatform-dev '^\./usr/include/busline/busline\.h$'
expect libcamplatform-dev '^\./usr/include/corekit/inet/inet\.h$'
expect libcamplatform-dev '^\./usr/include/gimbal/uapi/gimbal\.h$'
expect libcamplatform-dev '^\./usr/lib/pkgconfig/corekit\.pc$'
expect libcamplatform-dev '^\./usr/lib/cmake/busline/buslineConfig\.cmake$'
expect camplatform-tools '^\./usr/bin/gimbal-sim$'
expect camplatform-tools-dbgsym '^\./usr/lib/debug/\.build-id/.*\.debug$'
# dpkg-shlibdeps' dependencies, on the packages of this build too.
depends libbusline0 '(^|, )libcorekit0 \(>= '
depends camplatform-tools '(^|, )libbusline0 \(>= '
depends camplatform-tools '(^|, )libc6 \(>= '
# A cross build depends on the target's packages, not the cross toolchain's.
for pkg in $packages; do
  if grep -qE -- '-cross|:[a-z]' "$work/$pkg.depends"; then
    echo "$pkg depends on build-machine packages: $(cat "$work/$pkg.depends")"; exit 1
  fi
done
for pkg in libcorekit0 libbusline0; do
  if grep -qE '\.h$' "$work/$pkg.files"; then
    echo "the runtime package $pkg carries headers"; exit 1
  fi
done
# What is installed is stripped; its symbols are in the -dbgsym packages.
for elf in "$work"/unpacked/libcorekit0/usr/lib/*.so.*.* "$work"/unpacked/camplatform-tools/usr/bin/*; do
  if readelf -S "$elf" | grep -qE '\.(symtab|debug_info)'; then
    echo "$elf is not stripped"; exit 1
  fi
done
[ $# -ge 4 ] || { echo "$arch packages made and checked"; exit 0; }

cc=$3 src=$4
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
# The scratch root has no C library package of its own: only that
# dependency is forced.
dpkg --root="$root" --force-not-root --force-depends --log=/dev/null -i $(for pkg in $packages; do ls "$work"/debs/${pkg}_*.deb; done) >"$work/dpkg.log" 2>&1 \
  || { cat "$work/dpkg.log"; exit 1; }
for pkg in $packages; do
  dpkg --root="$root" --force-not-root -s "$pkg" | grep -q '^Status: install ok installed' \
    || { echo "$pkg not installed"; exit 1; }
done

libdir=$root/usr/lib
PKG_CONFIG_PATH=$libdir/pkgconfig
export PKG_CONFIG_PATH
"$cc" -std=c99 -Wall -Wextra -Werror -o "$work/consumer-pc" "$src" $(pkg-config --cflags --libs busline corekit)
LD_LIBRARY_PATH=$libdir "$work/consumer-pc"
cmake -S "$here/cmake_consumer" -B "$work/consumer-build" -DCMAKE_PREFIX_PATH="$root/usr" \
  -DCMAKE_C_COMPILER="$cc" -DCONSUMER_SOURCE="$src" >/dev/null
cmake --build "$work/consumer-build" >/dev/null
LD_LIBRARY_PATH=$libdir "$work/consumer-build/consumer"
LD_LIBRARY_PATH=$libdir "$root/usr/bin/gimbal-sim" --quiet --out "$work/sim" abs:100 >/dev/null
echo "$arch packages installed into a scratch root and consumed"
