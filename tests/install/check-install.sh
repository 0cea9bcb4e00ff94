#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# check-install.sh BUILD_DIR CC CONSUMER.c [TOOLCHAIN_FILE EMULATOR...]:
# installs BUILD_DIR into a scratch prefix, then builds CONSUMER.c against
# it twice, with pkg-config's flags for busline and corekit and as a CMake
# project using find_package(busline), and runs both against the installed
# libraries (under EMULATOR for a cross build). Then runs the installed
# tools as a user would, without LD_LIBRARY_PATH (their run path finds the
# libraries), and builds a caller of the motor module's installed header.
set -eu
build=$1 cc=$2 src=$3
toolchain=${4:-}
[ $# -ge 4 ] && shift 4 || shift 3
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libcorekit.so*' | head -1)")

export PKG_CONFIG_PATH="$libdir/pkgconfig"
flags=$(pkg-config --cflags --libs busline corekit)
"$cc" -std=c99 -Wall -Wextra -Werror -o "$prefix/consumer-pc" "$src" $flags
LD_LIBRARY_PATH="$libdir" "$@" "$prefix/consumer-pc"

cmake_args="-DCONSUMER_SOURCE=$(cd "$(dirname "$src")" && pwd)/$(basename "$src")"
if [ -n "$toolchain" ]; then
  # The cross toolchain searches packages only below its find root, so the
  # package is named by its directory.
  cmake_args="$cmake_args -DCMAKE_TOOLCHAIN_FILE=$toolchain -Dbusline_DIR=$libdir/cmake/busline"
else
  cmake_args="$cmake_args -DCMAKE_PREFIX_PATH=$prefix -DCMAKE_C_COMPILER=$cc"
fi
cmake -S "$here/cmake_consumer" -B "$prefix/consumer-build" $cmake_args >/dev/null
cmake --build "$prefix/consumer-build" >/dev/null
LD_LIBRARY_PATH="$libdir" "$@" "$prefix/consumer-build/consumer"

# The tools find the libraries beside them on their own (gimbal-sim, a C++
# program, is not built where there is no C++ runtime).
env -u LD_LIBRARY_PATH "$@" "$prefix/bin/buscli" --help >/dev/null
# The service descriptions and the dissector written from them are
# installed beside each other; the installed buscli finds them on its own
# (where it reads descriptions at all: built with json-c).
[ -s "$prefix/share/busline/services/camera_head.json" ] && [ -s "$prefix/share/busline/busline.lua" ]
if ! env -u LD_LIBRARY_PATH -u BUSLINE_SERVICES "$@" "$prefix/bin/buscli" describe 2>&1 | grep -q 'built without json-c'; then
  env -u LD_LIBRARY_PATH -u BUSLINE_SERVICES "$@" "$prefix/bin/buscli" describe 2>/dev/null |
    grep -q "^camera_head 310 $prefix/share/busline/services/camera_head.json\$"
fi
if [ -e "$prefix/bin/gimbal-sim" ]; then
  env -u LD_LIBRARY_PATH "$@" "$prefix/bin/gimbal-sim" --quiet --out "$prefix/sim" abs:100 >/dev/null
fi
printf '#include <gimbal/uapi/gimbal.h>\nint main(void) { return sizeof(struct motor_action) == 16 ? 0 : 1; }\n' \
  >"$prefix/motor_caller.c"
"$cc" -std=c99 -Wall -Wextra -Werror -I"$prefix/include" -o "$prefix/motor_caller" "$prefix/motor_caller.c"
"$@" "$prefix/motor_caller"
