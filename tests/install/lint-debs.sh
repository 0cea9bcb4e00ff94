#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# lint-debs.sh BUILD_DIR: makes the Debian packages of BUILD_DIR with cpack
# and runs Debian's lintian over every one of them; any error fails. The
# warnings lintian still gives are printed (README.md lists them and why).
set -eu
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G DEB -B "$work/debs") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
set -- "$work"/debs/*.deb
[ -e "$1" ] || { echo "cpack made no package"; exit 1; }
echo "lintian over: $(for deb; do basename "$deb"; done | xargs echo)"
lintian --fail-on error --tag-display-limit 0 "$@"
