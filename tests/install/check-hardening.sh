#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# check-hardening.sh BUILD_DIR [hardening-check option...]: installs
# BUILD_DIR into a scratch prefix and runs Debian's hardening-check on every
# installed library and program: stack protector, fortified C library
# calls, read-only relocations, immediate binding, PIE programs. Control-flow
# protection is not asked for (Debian 12 builds its own packages without
# it); a musl build passes --nofortify (musl has no fortified calls).
set -eu
build=$1
shift
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
# The ELF files among what was installed: libraries and programs.
files=$(find "$prefix" -type f | sort | while read -r f; do
  if [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ]; then echo "$f"; fi
done)
libraries=$(echo "$files" | grep -c '/lib[^/]*\.so[.0-9]*$' || true)
programs=$(echo "$files" | grep -c '/bin/' || true)
if [ "$libraries" -lt 2 ] || [ "$programs" -lt 1 ]; then
  echo "expected both libraries and the tools among the installed files, found:"
  echo "$files"
  exit 1
fi
# hardening-check asks objdump about stack-clash probes, which the host's
# cannot disassemble for another architecture; that check is not asked for.
# shellcheck disable=SC2086 # one file a word
if hardening-check --nocfprotection "$@" $files 2>/dev/null | sed "s|$prefix/||"; then
  echo "hardened: $libraries libraries, $programs programs"
else
  echo "hardening-check failed on the files above"
  exit 1
fi
