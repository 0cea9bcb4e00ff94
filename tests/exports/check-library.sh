#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# check-library.sh NM READELF LIBRARY EXPORTS "ALLOWED NEEDED..."
# Fails when the library's dynamic symbols differ from the list in EXPORTS
# (one name a line, '#' comments) or when it needs a library not allowed.
set -eu
nm=$1 readelf=$2 lib=$3 list=$4 allowed=$5
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$nm" -D --defined-only "$lib" | awk 'NF >= 3 { print $3 }' | sed 's/@.*//' | sort -u > "$tmp/actual"
sed 's/#.*//; s/[[:space:]]//g; /^$/d' "$list" | sort -u > "$tmp/expected"
status=0
if ! diff -u "$tmp/expected" "$tmp/actual" > "$tmp/diff"; then
  echo "exported symbols of $lib differ from $list (- missing, + unexpected):"
  grep '^[-+][^-+]' "$tmp/diff" || true
  status=1
fi

"$readelf" -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' > "$tmp/needed"
while read -r dep; do
  case " $allowed " in
    *" $dep "*) ;;
    *) echo "$lib needs $dep, which is not allowed (allowed: $allowed)"; status=1 ;;
  esac
done < "$tmp/needed"
[ $status -eq 0 ] && echo "$lib: $(wc -l < "$tmp/actual") exports match, needs: $(tr '\n' ' ' < "$tmp/needed")"
exit $status
