#!/bin/bash
# kmod-make.sh <make arguments>: runs a Kbuild module build quietly and fails
# on any warning, so that sparse's findings and modpost's count as errors
# like the compiler's. The output is printed either way.
set -uo pipefail
out=$(make -s "$@" 2>&1)
rc=$?
[ -n "$out" ] && printf '%s\n' "$out"
[ $rc -eq 0 ] || exit $rc
if grep -qE '(warning|error|WARNING|ERROR):' <<<"$out"; then
  # Leave no module behind, so the next build runs again.
  for arg in "$@"; do
    case $arg in M=*) rm -f "${arg#M=}"/*.ko ;; esac
  done
  echo "kmod-make: warnings in the module build" >&2
  exit 1
fi
