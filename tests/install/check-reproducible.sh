#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# check-reproducible.sh DEB_DIR_A DEB_DIR_B: the packages of two builds of
# the same tree (built in different places, scripts/build-packages.sh) are
# identical, byte for byte. For a package that differs, the files inside it
# that differ are named.
set -eu
a=$1 b=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$a" && ls ./*.deb | xargs -n1 basename) >"$work/a"
(cd "$b" && ls ./*.deb | xargs -n1 basename) >"$work/b"
[ -s "$work/a" ] || { echo "no package in $a"; exit 1; }
cmp -s "$work/a" "$work/b" || { echo "the builds made different packages:"; diff "$work/a" "$work/b"; exit 1; }
status=0
while read -r deb; do
  cmp -s "$a/$deb" "$b/$deb" && continue
  status=1
  echo "$deb differs between the builds:"
  mkdir -p "$work/x/$deb/a" "$work/x/$deb/b"
  for side in a b; do
    dir=$(eval echo "\$$side")
    dpkg-deb -R "$dir/$deb" "$work/x/$deb/$side"
  done
  diff -rq --no-dereference "$work/x/$deb/a" "$work/x/$deb/b" | sed "s|$work/x/$deb/||g" || true
done <"$work/a"
[ $status = 0 ] && echo "$(wc -l <"$work/a") packages identical in both builds"
exit $status
