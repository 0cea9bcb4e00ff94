#!/bin/bash
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# kmod_make_test.sh <kmod-make.sh>: what fails a module build. A stand-in
# "make" prints one case's output; kmod-make.sh must fail on a warning in
# our files or from modpost (and remove the module, so the next build runs
# again), and pass the kernel tree's own diagnostics and make's jobserver
# note, listing the former.
set -u
kmod_make=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/src/linux-headers-4.4-board
common=$scratch/src/linux-headers-4.4-common
mod=$scratch/build/kmod/gimbal
mkdir -p "$tree" "$common" "$mod" "$scratch/bin"
cat >"$scratch/bin/make" <<'MAKE'
#!/bin/sh
printf '%b' "$FAKE_OUTPUT"
exit "${FAKE_RC:-0}"
MAKE
chmod +x "$scratch/bin/make"

failures=0
# check <name> <expected status> <make's status> <make's output>
check() {
  local name=$1 want=$2 rc=$3 output=$4 got kept=yes
  touch "$mod/gimbal.ko"
  got=$(PATH=$scratch/bin:$PATH FAKE_RC=$rc FAKE_OUTPUT=$output \
    "$kmod_make" -C "$tree" M="$mod" modules 2>&1)
  local status=$?
  [ -e "$mod/gimbal.ko" ] || kept=no
  if [ $status -ne "$want" ]; then
    echo "FAIL $name: status $status, want $want"; printf '%s\n' "$got"; failures=$((failures + 1))
  elif [ "$want" -eq 1 ] && [ $kept = yes ]; then
    echo "FAIL $name: the module of a failed build is left behind"; failures=$((failures + 1))
  else
    echo "ok $name"
  fi
}

header="include/linux/bitmap.h:290:43: warning: comparison of integer expressions of different signedness [-Wsign-compare]\n"
check kernel-header-relative 0 0 "$header"
check kernel-header-absolute 0 0 "$tree/include/linux/module.h:130:13: warning: 'init_module' specifies less restrictive attribute [-Wmissing-attributes]\n"
check kernel-common-tree 0 0 "$common/include/linux/skbuff.h:2672:58: warning: comparison [-Wsign-compare]\n"
check jobserver-note 0 0 "make[3]: warning: jobserver unavailable: using -j1.  Add '+' to parent make rule.\n"
check our-compiler-warning 1 0 "$header$mod/kmod_main.c:11:13: warning: unused variable 'x' [-Wunused-variable]\n"
check our-sparse-warning 1 0 "$mod/kmod_services.c:75:9: warning: incorrect type in argument 1 (different address spaces)\n"
check our-header-by-path 1 0 "$scratch/src/../build/kmod/gimbal/motor.h:5:1: warning: x\n"
check modpost-warning 1 0 "WARNING: modpost: \"__aeabi_ldivmod\" [$mod/gimbal.ko] undefined!\n"
check make-fails 2 2 "$mod/kmod_main.c:3:1: error: expected ';'\n"

# The kernel's diagnostics are listed, one line per place.
listed=$(PATH=$scratch/bin:$PATH FAKE_OUTPUT="$header$header" "$kmod_make" -C "$tree" M="$mod" modules)
if grep -q "2 include/linux/bitmap.h:290 \[-Wsign-compare\]" <<<"$listed"; then
  echo "ok kernel-diagnostics-listed"
else
  echo "FAIL kernel-diagnostics-listed: $listed"; failures=$((failures + 1))
fi
echo "kmod-make: $failures failure(s)"
[ $failures -eq 0 ]
