#!/bin/bash
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# build-packages.sh OUT_DIR [dpkg-buildpackage options...]: builds the
# Debian packages of this tree, as a packager would, from a clean copy of
# it: the tracked files and the new ones git does not ignore, in
# OUT_DIR/src (no build directory, nothing generated). The packages, the
# .changes and .buildinfo files land in OUT_DIR, the log in OUT_DIR/build.log.
# Without options it builds the binary packages (-b) of this machine's
# architecture with the tests (nocheck leaves them out); e.g.
#   scripts/build-packages.sh /tmp/debs -Pnocheck
#   scripts/build-packages.sh /tmp/debs-armel -aarmel -Pcross,nocheck
set -euo pipefail
[ $# -ge 1 ] || { sed -n '4,12{s/^# \{0,1\}//;p}' "$0"; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
out=$1; shift
rm -rf "$out"
mkdir -p "$out/src"
out=$(cd "$out" && pwd)
(cd "$root" && git ls-files -z --cached --others --exclude-standard | tar --null --ignore-failed-read -T - -cf - 2>/dev/null) | tar -xf - -C "$out/src"
# nocheck as a profile (what -P says) is an option to debhelper too.
for arg in "$@"; do
  if [[ $arg == -P* && ,${arg#-P}, == *,nocheck,* ]]; then
    export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }nocheck"
  fi
done
cd "$out/src"
started=$SECONDS
if ! dpkg-buildpackage -us -uc -b -j"$(nproc)" "$@" >"$out/build.log" 2>&1; then
  tail -60 "$out/build.log"
  echo "build-packages.sh: dpkg-buildpackage failed (log: $out/build.log)" >&2
  exit 1
fi
echo "packages built in $((SECONDS - started)) s: $(cd "$out" && ls ./*.deb | xargs -n1 basename | xargs echo)"
