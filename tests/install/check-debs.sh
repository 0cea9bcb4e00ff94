#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# check-debs.sh DEB_DIR ARCH [CC CONSUMER.c]: checks the packages that
# dpkg-buildpackage left in DEB_DIR for ARCH (scripts/build-packages.sh):
# each one's architecture, multiarch fields, contents and computed
# dependencies, that what they install is stripped, and the libraries'
# symbols and shlibs files. With CC and CONSUMER.c (native builds), installs
# them with dpkg into a scratch root and builds and runs the consumer
# against what they installed, with pkg-config and with find_package.
set -eu
debs=$1 arch=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
triplet=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)

packages="libcorekit0 libcorekit-dev libbusline0 libbusline-dev camplatform-tools"
indep="gimbal-uapi-dev camplatform-dkms"
dbgsym="libcorekit0-dbgsym libbusline0-dbgsym camplatform-tools-dbgsym"
for pkg in $packages $dbgsym $indep; do
  want=$arch
  case " $indep " in *" $pkg "*) want=all ;; esac
  deb=$(ls "$debs"/${pkg}_*_"$want".deb 2>/dev/null | head -1)
  [ -n "$deb" ] || { echo "no $want package $pkg in:"; ls "$debs"; exit 1; }
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$want" ] || { echo "$deb: wrong architecture"; exit 1; }
  dpkg-deb -c "$deb" | awk '{print $6}' >"$work/$pkg.files"
  dpkg-deb -f "$deb" Depends >"$work/$pkg.depends"
  dpkg-deb -f "$deb" Multi-Arch >"$work/$pkg.multiarch"
  mkdir -p "$work/unpacked/$pkg" "$work/control/$pkg"
  dpkg-deb -x "$deb" "$work/unpacked/$pkg"
  dpkg-deb -e "$deb" "$work/control/$pkg"
done
expect() { # expect <package> <path pattern>
  grep -qE "$2" "$work/$1.files" || { echo "$1 lacks $2:"; cat "$work/$1.files"; exit 1; }
}
depends() { # depends <package> <dependency pattern>
  grep -qE "$2" "$work/$1.depends" || { echo "$1 does not depend on $2: $(cat "$work/$1.depends")"; exit 1; }
}
multiarch() { # multiarch <package> <value>
  [ "$(cat "$work/$1.multiarch")" = "$2" ] || { echo "$1: Multi-Arch '$(cat "$work/$1.multiarch")', not $2"; exit 1; }
}
lib="\\./usr/lib/$triplet"
expect libcorekit0 "^$lib/libcorekit\\.so\\.0\$"
expect libbusline0 "^$lib/libbusline\\.so\\.0\$"
expect libcorekit-dev "^$lib/libcorekit\\.so\$"
expect libcorekit-dev '^\./usr/include/corekit/inet/inet\.h$'
expect libcorekit-dev "^$lib/pkgconfig/corekit\\.pc\$"
expect libcorekit-dev "^$lib/cmake/corekit/corekitConfig\\.cmake\$"
expect libbusline-dev '^\./usr/include/busline/busline\.h$'
expect libbusline-dev "^$lib/pkgconfig/busline\\.pc\$"
expect libbusline-dev "^$lib/cmake/busline/buslineConfig\\.cmake\$"
expect gimbal-uapi-dev '^\./usr/include/gimbal/uapi/gimbal\.h$'
expect camplatform-tools '^\./usr/bin/gimbal-sim$'
expect camplatform-tools '^\./usr/share/man/man1/buscli\.1\.gz$'
expect camplatform-dkms '^\./usr/src/camplatform-[0-9.]+/dkms\.conf$'
expect camplatform-dkms '^\./usr/src/camplatform-[0-9.]+/gimbal/kmod/Kbuild$'
expect camplatform-tools-dbgsym '^\./usr/lib/debug/\.build-id/.*\.debug$'
for pkg in libcorekit0 libcorekit-dev libbusline0 libbusline-dev; do multiarch $pkg same; done
multiarch camplatform-tools foreign
multiarch gimbal-uapi-dev foreign
# dpkg-shlibdeps' dependencies, on the packages of this build too.
depends libbusline0 '(^|, )libcorekit0 \(>= '
depends camplatform-tools '(^|, )libbusline0 \(>= '
depends camplatform-tools '(^|, )libc6 \(>= '
depends camplatform-tools '(^|, )libstdc\+\+6 \(>= '
depends camplatform-tools '(^|, )libgcc-s1 \(>= '
depends libbusline-dev '(^|, )libcorekit-dev \(= '
# A cross build depends on the target's packages, not the cross toolchain's.
for pkg in $packages; do
  if grep -qE -- '-cross|:[a-z]' "$work/$pkg.depends"; then
    echo "$pkg depends on build-machine packages: $(cat "$work/$pkg.depends")"; exit 1
  fi
done
# Only the C and thread libraries under the libraries: no C++ runtime.
for pkg in libcorekit0 libbusline0; do
  if grep -qE 'libstdc|libgcc' "$work/$pkg.depends"; then
    echo "$pkg depends on the C++ runtime: $(cat "$work/$pkg.depends")"; exit 1
  fi
  grep -q '^[*] Build-Depends-Package: ' "$work/control/$pkg/symbols" \
    || { echo "$pkg: no Build-Depends-Package in its symbols file"; exit 1; }
  grep -q "^lib[a-z]* 0 $pkg (>= " "$work/control/$pkg/shlibs" \
    || { echo "$pkg: shlibs: $(cat "$work/control/$pkg/shlibs")"; exit 1; }
  if grep -qE '\.h$' "$work/$pkg.files"; then
    echo "the runtime package $pkg carries headers"; exit 1
  fi
done
# The pkg-config files name the prefix they are installed in.
for pc in "$work"/unpacked/lib*-dev/usr/lib/"$triplet"/pkgconfig/*.pc; do
  grep -qx 'prefix=/usr' "$pc" || { echo "$pc: $(grep '^prefix=' "$pc")"; exit 1; }
done
# What is installed is stripped; its symbols are in the -dbgsym packages.
for elf in "$work"/unpacked/libcorekit0/usr/lib/"$triplet"/*.so.*.* "$work"/unpacked/camplatform-tools/usr/bin/*; do
  if readelf -S "$elf" | grep -qE '\.(symtab|debug_info)'; then
    echo "$elf is not stripped"; exit 1
  fi
done
[ $# -ge 4 ] || { echo "$arch packages checked"; exit 0; }

cc=$3 src=$4
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
# The scratch root has no C library package of its own: only that
# dependency is forced.
dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless --log=/dev/null \
  -i $(for pkg in $packages gimbal-uapi-dev; do ls "$debs"/${pkg}_*.deb; done) >"$work/dpkg.log" 2>&1 \
  || { cat "$work/dpkg.log"; exit 1; }
for pkg in $packages gimbal-uapi-dev; do
  dpkg --root="$root" --force-not-root -s "$pkg" | grep -q '^Status: install ok installed' \
    || { echo "$pkg not installed"; exit 1; }
done

# Under /usr the pkg-config files print no flags for the system's own
# directories; in a scratch root pkg-config puts the root in front.
libdir=$root/usr/lib/$triplet
PKG_CONFIG_LIBDIR=$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$root
export PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR
flags=$(pkg-config --cflags --libs busline corekit)
[ "$(PKG_CONFIG_SYSROOT_DIR= pkg-config --cflags busline corekit)" = "" ] \
  || { echo "pkg-config --cflags under /usr: $(PKG_CONFIG_SYSROOT_DIR= pkg-config --cflags busline corekit)"; exit 1; }
"$cc" -std=c99 -Wall -Wextra -Werror -I"$root/usr/include" -L"$libdir" -o "$work/consumer-pc" "$src" $flags
LD_LIBRARY_PATH=$libdir "$work/consumer-pc"
cmake -S "$here/cmake_consumer" -B "$work/consumer-build" -DCMAKE_PREFIX_PATH="$root/usr" \
  -DCMAKE_C_COMPILER="$cc" -DCONSUMER_SOURCE="$src" >/dev/null
cmake --build "$work/consumer-build" >/dev/null
LD_LIBRARY_PATH=$libdir "$work/consumer-build/consumer"
LD_LIBRARY_PATH=$libdir "$root/usr/bin/gimbal-sim" --quiet --out "$work/sim" abs:100 >/dev/null
printf '#include <gimbal/uapi/gimbal.h>\nint main(void) { return sizeof(struct motor_action) == 16 ? 0 : 1; }\n' \
  >"$work/motor_caller.c"
"$cc" -std=c99 -Wall -Wextra -Werror -I"$root/usr/include" -o "$work/motor_caller" "$work/motor_caller.c"
"$work/motor_caller"
echo "$arch packages installed into a scratch root and consumed"
