#!/bin/bash
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# check-dkms.sh DKMS_DEB KERNEL_TREE [MAKE VARIABLES...]: unpacks the DKMS
# package and has dkms build its modules against KERNEL_TREE, as on a
# machine that installed the package and the kernel's headers, e.g.
#   check-dkms.sh camplatform-dkms_0.1.0_all.deb /lib/modules/6.1.0-61-amd64/build
#   check-dkms.sh camplatform-dkms_0.1.0_all.deb build-arm-kernels/linux-4.4-armv5/linux-headers-4.4.155-armv5 \
#     ARCH=arm CROSS_COMPILE=arm-linux-gnueabi-
# The variables go to make through the environment (a cross build). dkms
# keeps its tree, source tree and signing key in a scratch directory, and
# runs in a mount namespace of its own whose /etc/dkms points it there, so
# nothing of this machine's dkms state changes.
set -euo pipefail
deb=$(realpath "$1") tree=$(realpath "$2")
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
conf=$(ls "$work"/root/usr/src/*/dkms.conf)
src=$(dirname "$conf")
name=$(sed -n 's/^PACKAGE_NAME="\(.*\)"$/\1/p' "$conf")
version=$(sed -n 's/^PACKAGE_VERSION="\(.*\)"$/\1/p' "$conf")
[ "$src" = "$work/root/usr/src/$name-$version" ] || { echo "dkms.conf of $name $version lies in $src"; exit 1; }
# The release a header tree is installed for is in its name (Debian's trees
# hold the upstream version in kernel.release).
case $(basename "$tree") in
  linux-headers-*) release=${tree##*/linux-headers-} ;;
  *) release=$(cat "$tree/include/config/kernel.release") ;;
esac
modules=$(sed -n 's/^BUILT_MODULE_NAME\[[0-9]*\]="\(.*\)"$/\1/p' "$conf")

mkdir -p "$work/etc/framework.conf.d" "$work/dkms"
: >"$work/key" && : >"$work/cert"
printf 'sign_file=/bin/true\nmok_signing_key=%s\nmok_certificate=%s\n' "$work/key" "$work/cert" \
  >"$work/etc/framework.conf"
arch=$(sed -n 's/^ARCH=//p' <<<"$(printf '%s\n' "$@")")
args=(build --dkmstree "$work/dkms" --sourcetree "$work/root/usr/src" -m "$name" -v "$version"
  -k "$release" --kernelsourcedir "$tree")
[ -n "$arch" ] && args+=(-a "$arch")
if ! env "$@" unshare --mount sh -c 'mount --bind "$1" /etc/dkms && shift && exec dkms "$@"' sh "$work/etc" \
     "${args[@]}" >"$work/dkms.log" 2>&1; then
  cat "$work/dkms.log"
  find "$work/dkms" -name make.log -exec cat {} +
  exit 1
fi
for m in $modules; do
  ko=$(find "$work/dkms/$name/$version/$release" -name "$m.ko*" | head -1)
  [ -n "$ko" ] || { echo "dkms built no $m.ko for $release:"; cat "$work/dkms.log"; exit 1; }
  echo "$m: $(basename "$ko"), $(modinfo -F vermagic "$ko")"
done
echo "dkms built $name $version for $release"
