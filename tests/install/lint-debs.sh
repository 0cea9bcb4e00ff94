#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# lint-debs.sh CHANGES: runs Debian's lintian over the packages of a
# .changes file at every level, pedantic included, and prints all it says;
# any error or warning fails. The info tags that remain are listed in
# docs/packaging.md with why they stay.
set -eu
changes=$1
[ -f "$changes" ] || { echo "no $changes"; exit 1; }
echo "lintian over $(basename "$changes"):"
lintian --pedantic --display-info --display-experimental --tag-display-limit 0 \
  --fail-on error,warning "$changes"
echo "lintian: no error and no warning"
