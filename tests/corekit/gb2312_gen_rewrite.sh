#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# gb2312_gen_rewrite.sh SOURCE_DIR PYTHON: the table generator, run on a
# copy of the tree, leaves an up-to-date file untouched (its time too, so
# nothing rebuilds) and rewrites one that differs.
set -eu
root=$1 python=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts/gen" "$work/corekit/charset"
cp "$root/scripts/gen/gb2312_tables.py" "$work/scripts/gen/"
out=$work/corekit/charset/gb2312_tables.cpp
cp "$root/corekit/charset/gb2312_tables.cpp" "$out"
touch -d '2000-01-01 00:00:00' "$out"
before=$(stat -c %Y "$out")
"$python" "$work/scripts/gen/gb2312_tables.py"
[ "$(stat -c %Y "$out")" = "$before" ] || { echo "an up-to-date table file was rewritten"; exit 1; }
echo "// stale" >>"$out"
"$python" "$work/scripts/gen/gb2312_tables.py"
"$python" "$work/scripts/gen/gb2312_tables.py" --check || { echo "a stale table file was not rewritten"; exit 1; }
echo "up-to-date file kept, stale file rewritten"
