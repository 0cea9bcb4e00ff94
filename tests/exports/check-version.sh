#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# check-version.sh READELF LIBCOREKIT LIBBUSLINE PRINTER TOOL...
# The version macros of the public headers (as PRINTER, built against them,
# prints them) agree with each other, with the libraries' sonames and with
# every TOOL's --version ("TOOL MAJOR.MINOR.PATCH"). Programs run under
# the command in CK_EMULATOR (unset natively).
set -eu
readelf=$1 corekit=$2 busline=$3 printer=$4
shift 4
emulator=${CK_EMULATOR:-}
status=0
fail() { echo "$*"; status=1; }

# shellcheck disable=SC2086 # the emulator is a command with its arguments
macros=$(${emulator} "$printer")
echo "macros: $macros"
read -r major minor patch text b_major b_minor b_patch b_text <<END
$macros
END
[ "$text" = "$major.$minor.$patch" ] || fail "COREKIT_VERSION_STRING $text is not $major.$minor.$patch"
[ "$b_major.$b_minor.$b_patch $b_text" = "$major.$minor.$patch $text" ] ||
  fail "busline's macros ($b_major.$b_minor.$b_patch, $b_text) differ from corekit's ($text)"

for lib in "$corekit" "$busline"; do
  soname=$("$readelf" -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  want="$(basename "$lib" | sed 's/\.so.*//').so.$major"
  [ "$soname" = "$want" ] || fail "$lib: soname $soname, the headers say $want"
done

for tool in "$@"; do
  # shellcheck disable=SC2086
  out=$(${emulator} "$tool" --version)
  [ "$out" = "$(basename "$tool") $text" ] || fail "$tool --version: '$out', the headers say $text"
done
[ $status -eq 0 ] && echo "version $text: headers, sonames and tools agree"
exit $status
