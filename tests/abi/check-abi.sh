#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# check-abi.sh [--update] [--debug-info-dir DIR] LIBRARY BASELINE SOURCE_ROOT:
# compares the ABI of a built library (with its debug information, or with
# it split off into DIR as in a -dbgsym package) with the baseline dump kept
# in the tree (abi/<arch>/<soname>.abi, from libabigail's abidw), as far as
# the public headers below SOURCE_ROOT/corekit and SOURCE_ROOT/busline show
# it. Any change but an addition fails (a symbol removed, a type or a
# function's signature changed); added functions and variables are reported
# and pass. --update writes the library's dump as the new baseline
# (CONTRIBUTING.md says when).
set -eu
update=no debug=
[ "$1" = --update ] && { update=yes; shift; }
[ "$1" = --debug-info-dir ] && { debug="--debug-info-dir $2"; shift 2; }
lib=$1 baseline=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# No paths or line numbers in the dump: only what the interface is.
abidw $debug --no-corpus-path --no-comp-dir-path --no-show-locs \
  --headers-dir "$src/corekit" --headers-dir "$src/busline" --drop-private-types \
  --out-file "$work/dump.abi" "$lib"
# The translation units are named relative to the source tree.
root=$(cd "$src" && pwd)
# A baseline carries its licence in XML comments right inside the corpus
# (abidiff knows a dump by its first line).
# REUSE-IgnoreStart
sed -e "s|path='$root/|path='|" -e '1a\
<!-- SPDX-FileCopyrightText: Camera platform authors -->\
<!-- SPDX-License-Identifier: MIT -->' "$work/dump.abi" >"$work/current.abi"
# REUSE-IgnoreEnd
if [ $update = yes ]; then
  mkdir -p "$(dirname "$baseline")"
  cp "$work/current.abi" "$baseline"
  echo "baseline written: $baseline"
  exit 0
fi
[ -f "$baseline" ] || { echo "no ABI baseline $baseline (check-abi.sh --update, see CONTRIBUTING.md)"; exit 1; }
# abidiff's status is a bit mask: 1 error, 2 usage, 4 change, 8 incompatible.
status=0
abidiff --no-added-syms "$baseline" "$work/current.abi" >"$work/changed" 2>&1 || status=$?
if [ $status -ne 0 ]; then
  cat "$work/changed"
  if [ $((status & 3)) -ne 0 ]; then
    echo "abidiff failed on $(basename "$lib") (status $status)"
  else
    echo "ABI of $(basename "$lib") changed against $baseline (status $status): see CONTRIBUTING.md"
  fi
  exit 1
fi
if ! abidiff "$baseline" "$work/current.abi" >"$work/added" 2>&1; then
  cat "$work/added"
  echo "ABI of $(basename "$lib"): additions only, compatible with $baseline"
  exit 0
fi
echo "ABI of $(basename "$lib") as in $baseline"
