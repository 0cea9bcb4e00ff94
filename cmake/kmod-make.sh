#!/bin/bash
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# kmod-make.sh <make arguments>: runs a Kbuild module build quietly and fails
# on any warning of ours, so that sparse's findings and modpost's count as
# errors like the compiler's. The output is printed either way.
#
# A diagnostic located in the kernel tree's own files (a relative path, as
# the compiler runs in the tree, or a path inside the tree given with -C or
# inside a tree beside it, where Debian keeps the common headers) is not ours
# to fix: an older kernel's headers warn under a newer compiler. Those are
# listed at the end and do not fail the build. Every other warning does,
# including modpost's, which name no file. Make's own notes (the jobserver a
# parent make does not share) are not the module's. The whole output is
# printed when the build fails; otherwise the kernel's diagnostics are
# summed up, one line per place.
set -uo pipefail

tree=""
prev=""
for arg in "$@"; do
  [ "$prev" = -C ] && tree=$arg
  prev=$arg
done
[ -n "$tree" ] && tree=$(realpath -m "$tree")

# in_kernel_tree <path>
in_kernel_tree() {
  local file=$1
  case $file in /*) ;; *) return 0 ;; esac
  [ -n "$tree" ] || return 1
  file=$(realpath -m "$file")
  case $file in "$tree"/*) return 0 ;; esac
  case $file in "$(dirname "$tree")"/linux-headers-*/*) return 0 ;; esac
  return 1
}

out=$(make -s "$@" 2>&1)
rc=$?
if [ $rc -ne 0 ]; then
  printf '%s\n' "$out"
  exit $rc
fi

ours=()
theirs=()
while IFS= read -r line; do
  case $line in make*:\ warning:\ jobserver\ unavailable*) continue ;; esac
  if [[ $line =~ ^([^:[:space:]]+):[0-9]+(:[0-9]+)?:\ (warning|error): ]] && in_kernel_tree "${BASH_REMATCH[1]}"; then
    theirs+=("$line")
  else
    ours+=("$line")
  fi
done < <(grep -E '(warning|error|WARNING|ERROR):' <<<"$out")

if [ ${#theirs[@]} -gt 0 ]; then
  echo "kmod-make: diagnostics in the kernel tree's own files, not counted (times, place):"
  printf '%s\n' "${theirs[@]}" | sed -E 's/^([^:]+:[0-9]+).*\[(-W[^]]+)\]$/\1 [\2]/' | sort | uniq -c
fi
if [ ${#ours[@]} -gt 0 ]; then
  # Leave no module behind, so the next build runs again.
  for arg in "$@"; do
    case $arg in M=*) rm -f "${arg#M=}"/*.ko ;; esac
  done
  printf '%s\n' "$out"
  echo "kmod-make: warnings in the module build:" >&2
  printf '  %s\n' "${ours[@]}" >&2
  exit 1
fi
exit 0
