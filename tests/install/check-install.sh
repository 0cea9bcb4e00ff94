#!/bin/sh
# check-install.sh BUILD_DIR CC CONSUMER.c: installs BUILD_DIR into a scratch
# prefix, builds CONSUMER.c with pkg-config's flags for busline and corekit
# and runs it against the installed libraries.
set -eu
build=$1 cc=$2 src=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
pcdir=$(dirname "$(find "$prefix" -name corekit.pc | head -1)")
libdir=$(dirname "$(find "$prefix" -name 'libcorekit.so*' | head -1)")
export PKG_CONFIG_PATH="$pcdir"
flags=$(pkg-config --cflags --libs busline corekit)
"$cc" -std=c99 -Wall -Wextra -Werror -o "$prefix/consumer" "$src" $flags
LD_LIBRARY_PATH="$libdir" "$prefix/consumer"
