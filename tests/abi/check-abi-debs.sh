#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# check-abi-debs.sh DEB_DIR ARCH SOURCE_ROOT: the ABI of the libraries as
# packaged for ARCH (scripts/build-packages.sh: Debian's flags, the debug
# information in the -dbgsym packages) against the baselines in
# SOURCE_ROOT/abi/ARCH, as check-abi.sh judges it.
set -eu
debs=$1 arch=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
here=$(cd "$(dirname "$0")" && pwd)
triplet=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
for lib in corekit busline; do
  for pkg in lib${lib}0 lib${lib}0-dbgsym; do
    dpkg-deb -x "$(ls "$debs"/${pkg}_*_"$arch".deb | head -1)" "$work/root"
  done
  so=$(ls "$work"/root/usr/lib/"$triplet"/lib$lib.so.*.*.* | head -1)
  sh "$here/check-abi.sh" --debug-info-dir "$work/root/usr/lib/debug" "$so" \
    "$src/abi/$arch/lib$lib.so.0.abi" "$src"
done
