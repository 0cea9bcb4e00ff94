#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# kernel_doc_test.sh KERNEL_DOC HEADER...: every function a header of the
# motor core declares for its bindings has a kernel-doc comment, and the
# kernel's own kernel-doc reads each comment without a warning.
set -u
kernel_doc=$1
shift
status=0
for header in "$@"; do
  warnings=$(perl "$kernel_doc" -text "$header" 2>&1 >/dev/null | grep -v 'no structured comments found')
  if [ -n "$warnings" ]; then
    printf '%s\n' "$warnings"
    status=1
  fi
  documented=$(perl "$kernel_doc" -text "$header" 2>/dev/null | sed -n 's/^\([a-z_0-9]*\) - .*/\1/p' | sort -u)
  # A declaration at the start of a line: a type, then the name and '('.
  declared=$(grep -E '^[a-z_].*[a-z_0-9]+\(.*' "$header" | grep -vE '^(typedef|#|extern)' |
    sed -E 's/^.*[ *]([a-z_0-9]+)\(.*/\1/' | sort -u)
  for name in $declared; do
    if ! printf '%s\n' "$documented" | grep -qx "$name"; then
      echo "$header: $name has no kernel-doc comment"
      status=1
    fi
  done
done
[ $status -eq 0 ] && echo "kernel-doc: $# headers, every declared function documented"
exit $status
