#!/bin/bash
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# test.sh [stage ...]: installs what is missing, builds and runs the tests.
# Stages (all by default, in this order):
#   plain  - gcc, warnings as errors, the whole suite including the VM tests
#   asan   - AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan   - ThreadSanitizer
#   armel  - cross-built for ARMv5TE (Thumb code), run under qemu-arm -cpu
#            arm926; the kernel modules built for the armel kernels, the VM
#            tests run in an ARMv6 VM and on the board's Linux 4.4 (ARMv5),
#            the module's also on its lock-checking build; then the board's
#            build (scripts/footprint.sh): its footprint against the budget,
#            and its library without the host router
#   musl   - the libraries, C programs and C-level tests cross-built for
#            ARMv5TE against musl, run under qemu-arm -cpu arm926
#   fuzz   - libFuzzer targets under AddressSanitizer, briefly
#   tidy   - clang-tidy over the libraries and tools (checks in .clang-tidy)
#            and the format check of every source (scripts/check-format.sh),
#            and reuse lint (every file's copyright and licence)
#   release    - Release (-O3), the tests but the VM, soak and packaging ones
#   debian     - Debian's own flags (dpkg-buildflags with hardening=+all,
#                build type None), the same tests
#   clang      - clang instead of gcc, the same tests
#   debug      - Debug (-g, no optimisation), compiled only
#   minsizerel - MinSizeRel (-Os), compiled only
#   package    - the Debian packages (debian/) from clean copies of the tree,
#                without their tests (the other stages ran them): built twice in
#                two places (identical packages) and cross for armel, their
#                contents checked and installed into a scratch root (amd64 and
#                armel side by side), the libraries' ABI, lintian,
#                DKMS builds of the modules against this machine's kernel headers
#                and the board's Linux 4.4, debian/copyright against the files
# Every build has warnings as errors (-DCK_WERROR=ON).
# The last lines name every failed test and broken stage, every skipped
# GoogleTest case with its reason, and the entries a stage's manifest
# (tests/manifest/<stage>.txt) expects and it did not run, then the totals.
# A skip not on tests/manifest/skips.txt, or a missing entry, fails.
# GoogleTest programs run shuffled; CK_TEST_SEED=N replays an order.
# CK_UPDATE_MANIFEST=1 rewrites each stage's manifest from what it ran.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

all_stages=(plain asan tsan armel musl fuzz tidy release debian clang debug minsizerel package)
usage() {
  sed -n '4,/^set -uo/{/^set -uo/d;s/^# \{0,1\}//;p}' "$0"
}
for stage in "$@"; do
  case $stage in
    -h|--help) usage; exit 0 ;;
  esac
  if [[ " ${all_stages[*]} " != *" $stage "* ]]; then
    echo "test.sh: unknown stage '$stage' (stages: ${all_stages[*]})" >&2
    exit 2
  fi
done
# timed <what> <command...>: runs the command and prints how long it took.
timed() {
  local what=$1; shift
  local started=$SECONDS rc=0
  "$@" || rc=$?
  echo "time: $what $((SECONDS - started)) s"
  return $rc
}

timed "install-deps" "$root/scripts/install-deps.sh" test || exit 1

jobs=$(nproc)
stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=("${all_stages[@]}")
passed=0
failed=0
broken=()
failures=()

# GoogleTest programs run in a random order, one order per run: a case that
# leans on another's leftovers fails. The seed is printed to replay it.
gtest_seed=${CK_TEST_SEED:-$((RANDOM % 99999 + 1))}
echo "GoogleTest order: shuffled, seed $gtest_seed (CK_TEST_SEED=$gtest_seed replays it)"
cases_run=0
cases_skipped=0
skips=()
# The entries each stage ran, one file per stage, for its manifest.
ran_dir=$(mktemp -d)
trap 'rm -rf "$ran_dir"' EXIT

# count_cases <build dir> <results dir>: adds up the GoogleTest cases the
# reports in the results dir show; a skip the allow-list does not excuse
# fails.
count_cases() {
  local dir=$1 results=$2 line kind rest run skipped
  while IFS= read -r line; do
    kind=${line%% *}; rest=${line#* }
    case $kind in
      skip) skips+=("$dir: $rest") ;;
      skip-refused)
        failed=$((failed + 1))
        failures+=("$dir: skipped, and not on tests/manifest/skips.txt: $rest") ;;
      cases)
        read -r run skipped _ _ <<<"$rest"
        cases_run=$((cases_run + run))
        cases_skipped=$((cases_skipped + skipped)) ;;
    esac
  done < <(python3 "$root/scripts/gtest-cases.py" "$root/tests/manifest/skips.txt" "$stage" "$results" "$results/skipped-entries" \
    || echo "skip-refused (reports) $results: could not be read")
}

# run_ctest <build dir> [ctest args]: runs CTest and adds up its counts.
run_ctest() {
  local dir=$1; shift
  local log results
  log=$(mktemp)
  results="$root/$dir/gtest-results"
  rm -rf "$results" && mkdir -p "$results"
  (cd "$dir" && GTEST_OUTPUT="xml:$results/" GTEST_SHUFFLE=1 GTEST_RANDOM_SEED=$gtest_seed \
     ${CTEST_PREFIX:-} ctest --output-on-failure -j "$jobs" "$@") 2>&1 | tee "$log"
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
  if [ -z "$line" ]; then
    broken+=("$dir: no test summary")
  else
    local total fails
    fails=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((passed + total - fails))
    failed=$((failed + fails))
    # "  57 - name (Failed)" after "The following tests FAILED:"
    local name
    while IFS= read -r name; do failures+=("$dir: $name"); done < <(
      sed -n '/^The following tests FAILED:/,$s/^[[:space:]]*[0-9]* - \(.*\)$/\1/p' "$log")
  fi
  # "  12 - name (Skipped)" after "The following tests did not run:": CTest
  # counts them passed; here they are skips.
  sed -n '/^The following tests did not run:/,/^$/s/^[[:space:]]*[0-9]* - \(.*\) (\(Skipped\|Disabled\))$/\1/p' \
    "$log" >"$results/skipped-entries"
  [ -z "$line" ] || passed=$((passed - $(grep -c . "$results/skipped-entries")))
  # "  3/57 Test  #12: name ....   Passed": the entries that ran.
  sed -nE 's/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: ([^ ]+) .*/\1/p' "$log" >>"$ran_dir/$stage"
  count_cases "$dir" "$results"
  rm -f "$log"
}

# check_manifest <stage>: every entry tests/manifest/<stage>.txt lists ran
# (a test registered only where a program or target exists must not vanish
# without a word); entries it does not list are named, to be added.
check_manifest() {
  local s=$1 manifest="$root/tests/manifest/$1.txt" name
  local ran="$ran_dir/$s"
  [ -f "$ran" ] || return 0
  sort -u -o "$ran" "$ran"
  if [ "${CK_UPDATE_MANIFEST:-0}" = 1 ] && [ -s "$ran" ]; then
    { echo "# SPDX-FileCopyrightText: Camera platform authors"
      echo "# SPDX-License-Identifier: MIT"
      echo "# The entries stage $s runs (CK_UPDATE_MANIFEST=1 scripts/test.sh $s rewrites this)."
      cat "$ran"; } >"$manifest"
    echo "manifest: wrote tests/manifest/$s.txt ($(wc -l <"$ran") entries)"
    return 0
  fi
  if [ ! -f "$manifest" ]; then
    echo "manifest: stage $s has no tests/manifest/$s.txt (CK_UPDATE_MANIFEST=1 scripts/test.sh $s writes it)"
    return 0
  fi
  local expected
  expected=$(grep -v '^#' "$manifest" | sort -u)
  if [ ! -s "$ran" ]; then
    missing=$((missing + $(grep -c . <<<"$expected")))
    failed=$((failed + 1)); failures+=("manifest: stage $s ran none of its $(grep -c . <<<"$expected") entries")
    return 0
  fi
  while IFS= read -r name; do
    missing=$((missing + 1)); failed=$((failed + 1))
    failures+=("manifest: stage $s did not run $name")
  done < <(comm -23 <(cat <<<"$expected") "$ran")
  while IFS= read -r name; do
    echo "manifest: stage $s ran $name, which tests/manifest/$s.txt does not list"
  done < <(comm -13 <(cat <<<"$expected") "$ran")
}

# check_vm_tests <build dir> <machine>...: the kernel tests run in a VM on
# each machine named; a build that registered none for one of them fails
# with the reason cmake gave.
check_vm_tests() {
  local dir=$1 machine status count
  shift
  for machine in "$@"; do
    status=$(sed -n "s/^$machine: //p" "$dir/vm-status.txt" 2>/dev/null)
    count=$(cd "$dir" && ctest -N -L "^vm-$machine\$" | sed -nE 's/^Total Tests: ([0-9]+)/\1/p')
    if [ "$status" != enabled ] || [ "${count:-0}" -eq 0 ]; then
      broken+=("$dir: no VM test registered for $machine: ${status:-no VM status written by cmake}")
    fi
  done
}

# run_tidy <configured build dir>: clang-tidy on every source file of the
# libraries and tools, found by glob so new areas are covered; one count per
# file.
run_tidy() {
  local dir=$1 files results
  shopt -s nullglob
  files=(corekit/*/*.cpp busline/*/*.cpp gimbal/core/*.c gimbal/user/*.cpp tools/*/*.c tools/*/*.cpp)
  shopt -u nullglob
  if [ ${#files[@]} -eq 0 ]; then
    broken+=("$dir: no source file for clang-tidy"); return
  fi
  results=$(printf '%s\n' "${files[@]}" | xargs -P "$jobs" -I{} sh -c \
    'if out=$(clang-tidy -p "$0" --quiet "$1" 2>&1); then echo "tidy-pass $1"; else printf "%s\n" "$out"; echo "tidy-fail $1"; fi' \
    "$dir" {})
  grep -v '^tidy-pass ' <<<"$results"
  local file
  while IFS= read -r file; do failures+=("clang-tidy: $file"); done < <(sed -n 's/^tidy-fail //p' <<<"$results")
  passed=$((passed + $(grep -c '^tidy-pass ' <<<"$results")))
  failed=$((failed + $(grep -c '^tidy-fail ' <<<"$results")))
  echo "clang-tidy: $(grep -c '^tidy-pass ' <<<"$results") of ${#files[@]} files clean"
}

# build <dir> <cmake args...>: with warnings as errors.
build() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DCK_WERROR=ON "$@" >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; broken+=("$dir: configure failed"); return 1; }
  cmake --build "$dir" -j "$jobs" || { broken+=("$dir: build failed"); return 1; }
}

# run_fuzz <target>: one libFuzzer target for 20 s on its seed corpus and a
# scratch corpus; its exit status is left in <target>.status.
run_fuzz() {
  local f=$1 name corpus
  name=$(basename "$f")
  corpus="fuzz/corpus/$name"
  mkdir -p "build-fuzz/corpus-$name"
  "$f" -max_total_time=20 -timeout=5 "build-fuzz/corpus-$name" \
    $( [ -d "$corpus" ] && echo "$corpus" ) >"$f.log" 2>&1
  echo $? >"$f.status"
}

# check <what> <command...>: one check of a stage that is not CTest's, counted.
check() {
  local what=$1; shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)); failures+=("$stage: $what")
  fi
}

# run_board: the board's build, in build-footprint: every file within its
# budget, and its library, which has no host router, says so when asked for
# it and keeps the kernel router.
run_board() {
  check "footprint of the board's build" timed "board build" scripts/footprint.sh "$root/build-footprint"
  check "board's build without the host router" sh tests/busline/no_host_router_test.sh \
    "$root/build-footprint/examples/bus_service/bus_service" "$root/cmake/armel-run.sh"
}

# run_package: the package stage.
run_package() {
  local dir=$root/build-package arch kernel
  arch=$(dpkg --print-architecture)
  if timed "package build ($arch)" scripts/build-packages.sh "$dir/$arch" -Pnocheck \
     && timed "package build ($arch, elsewhere)" scripts/build-packages.sh "$dir/again/$arch" -Pnocheck; then
    check "packages ($arch)" sh tests/install/check-debs.sh "$dir/$arch" "$arch" gcc "$root/tests/install/consumer.c"
    check "lintian ($arch)" sh tests/install/lint-debs.sh "$dir/$arch"/camplatform_*_"$arch".changes
    check "reproducible" sh tests/install/check-reproducible.sh "$dir/$arch" "$dir/again/$arch"
    check "ABI of the packages ($arch)" sh tests/abi/check-abi-debs.sh "$dir/$arch" "$arch" "$root"
    kernel=$(ls -d /usr/src/linux-headers-*-amd64 2>/dev/null | sort -V | tail -1)
    if [ -n "$kernel" ]; then
      check "dkms ($(basename "$kernel"))" tests/install/check-dkms.sh "$dir/$arch"/camplatform-dkms_*_all.deb "$kernel"
    else
      broken+=("package: no kernel headers for the DKMS build (linux-headers-amd64)")
    fi
    kernel=${CK_ARM_KERNELS:-$root/build-arm-kernels}/linux-4.4-armv5/linux-headers-4.4.155-armv5
    if [ -d "$kernel" ]; then
      check "dkms (Linux 4.4)" tests/install/check-dkms.sh "$dir/$arch"/camplatform-dkms_*_all.deb "$kernel" \
        ARCH=arm CROSS_COMPILE=arm-linux-gnueabi-
    else
      broken+=("package: no Linux 4.4 tree at $kernel (scripts/fetch-arm-kernels.sh)")
    fi
  else
    broken+=("package: the $arch packages did not build")
  fi
  if timed "package build (armel)" scripts/build-packages.sh "$dir/armel" -aarmel -Pcross,nocheck; then
    check "packages (armel)" sh tests/install/check-debs.sh "$dir/armel" armel
    check "lintian (armel)" sh tests/install/lint-debs.sh "$dir/armel"/camplatform_*_armel.changes
    check "ABI of the packages (armel)" sh tests/abi/check-abi-debs.sh "$dir/armel" armel "$root"
    check "side by side ($arch, armel)" sh tests/install/check-multiarch.sh "$dir/$arch" "$dir/armel" \
      "$root/tests/install/consumer.c"
  else
    broken+=("package: the armel packages did not build")
  fi
  check "debian/copyright" python3 tests/install/check-copyright.py "$root"
}

for stage in "${stages[@]}"; do
  echo "=== stage $stage ==="
  stage_started=$SECONDS
  case $stage in
    plain)
      build build && run_ctest build && check_vm_tests build pc ;;
    asan)
      build build-asan -DCK_SANITIZE=address,undefined -DCK_BUILD_BENCH=OFF \
        && ASAN_OPTIONS=detect_leaks=1 run_ctest build-asan -LE 'vm|no-sanitize' ;;
    tsan)
      # TSan's shadow layout wants the narrower mmap randomisation of older kernels.
      build build-tsan -DCK_SANITIZE=thread -DCK_BUILD_BENCH=OFF \
        && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
           CTEST_PREFIX="setarch $(uname -m) -R" run_ctest build-tsan -LE 'vm|no-sanitize' ;;
    armel)
      timed "armel build" build build-armel -DCMAKE_TOOLCHAIN_FILE="$root/cmake/armel.cmake" \
        && timed "armel tests under qemu-arm" run_ctest build-armel -LE 'vm|native-only' \
        && timed "armel tests in the raspi0 VM" run_ctest build-armel -L vm-raspi0 \
        && timed "armel tests in the Linux 4.4 VMs" run_ctest build-armel -L vm-versatilepb \
        && check_vm_tests build-armel raspi0 versatilepb versatilepb-debug
      run_board ;;
    musl)
      # musl has no C++ runtime, and camera_head links the C++ motor
      # simulator: its tests run one built for glibc armel (build-musl-peer,
      # without tests) with this build's tools, client and libraries.
      timed "musl build" build build-musl -DCMAKE_TOOLCHAIN_FILE="$root/cmake/armel-musl.cmake" \
          -DCK_BUILD_KMOD=OFF \
          -DCK_CAMERA_HEAD_COMMAND="$root/cmake/armel-run.sh;$root/build-musl-peer/examples/camera_head/camera_head" \
        && timed "musl peer build" build build-musl-peer -DCMAKE_TOOLCHAIN_FILE="$root/cmake/armel.cmake" \
          -DCK_BUILD_TESTS=OFF -DCK_BUILD_BENCH=OFF -DCK_BUILD_KMOD=OFF \
        && timed "musl tests under qemu-arm" run_ctest build-musl ;;
    fuzz)
      if build build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
           -DCK_BUILD_FUZZ=ON -DCK_SANITIZE=address,undefined -DCK_BUILD_TESTS=OFF -DCK_BUILD_BENCH=OFF -DCK_BUILD_KMOD=OFF; then
        targets=()
        for f in build-fuzz/fuzz/fuzz_*; do
          [ -x "$f" ] && targets+=("$f")
        done
        # Each target is one process: run as many at once as there are cores.
        for f in "${targets[@]}"; do
          while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
          run_fuzz "$f" &
        done
        wait
        for f in "${targets[@]}"; do
          basename "$f" >>"$ran_dir/fuzz"
          if [ "$(cat "$f.status")" = 0 ]; then
            passed=$((passed + 1)); echo "fuzz $(basename "$f"): $(grep -E '^Done|#[0-9]+.*DONE' "$f.log" | tail -1)"
          else
            failed=$((failed + 1)); failures+=("fuzz: $(basename "$f")"); tail -40 "$f.log"
          fi
        done
        [ ${#targets[@]} -gt 0 ] || broken+=("build-fuzz: no fuzz target was built")
      fi ;;
    tidy)
      # Only the compile commands are needed: configure, do not build.
      if cmake -S "$root" -B build-tidy -G Ninja -DCK_BUILD_TESTS=OFF -DCK_BUILD_BENCH=OFF \
           -DCK_BUILD_KMOD=OFF >build-tidy.configure.log 2>&1; then
        run_tidy build-tidy
      else
        cat build-tidy.configure.log; broken+=("build-tidy: configure failed")
      fi
      # The format of every C and C++ source, as its .clang-format says.
      if "$root/scripts/check-format.sh" --list; then
        passed=$((passed + 1))
      else
        failed=$((failed + 1)); failures+=("check-format: the files above are not formatted (clang-format -i FILE)")
      fi
      # Every file names its copyright and licence (SPDX lines, LICENSES/, .reuse/dep5).
      if reuse lint; then
        passed=$((passed + 1))
      else
        failed=$((failed + 1)); failures+=("reuse lint: the files above lack copyright or licence information")
      fi ;;
    release)
      build build-release -DCMAKE_BUILD_TYPE=Release && run_ctest build-release -LE 'vm|soak|packaging' ;;
    debian)
      # As a Debian package builds (debhelper hands CPPFLAGS in with CFLAGS).
      deb_flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
      build build-debian -DCMAKE_BUILD_TYPE=None \
          -DCMAKE_C_FLAGS="$(deb_flags CFLAGS) $(deb_flags CPPFLAGS)" \
          -DCMAKE_CXX_FLAGS="$(deb_flags CXXFLAGS) $(deb_flags CPPFLAGS)" \
          -DCMAKE_EXE_LINKER_FLAGS="$(deb_flags LDFLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(deb_flags LDFLAGS)" \
          -DCMAKE_MODULE_LINKER_FLAGS="$(deb_flags LDFLAGS)" \
        && run_ctest build-debian -LE 'vm|soak|packaging' ;;
    clang)
      build build-clang -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        && run_ctest build-clang -LE 'vm|soak|packaging' ;;
    debug)
      build build-debug -DCMAKE_BUILD_TYPE=Debug ;;
    minsizerel)
      build build-minsizerel -DCMAKE_BUILD_TYPE=MinSizeRel ;;
    package)
      run_package ;;
  esac
  echo "time: stage $stage $((SECONDS - stage_started)) s"
done

missing=0
for stage in "${stages[@]}"; do check_manifest "$stage"; done
for s in "${skips[@]}"; do echo "SKIPPED: $s"; done
for f in "${failures[@]}"; do echo "FAILED: $f"; done
for b in "${broken[@]}"; do echo "BROKEN: $b"; done
echo "cases: $cases_run GoogleTest cases run, $cases_skipped skipped; $missing manifest entries missing; order seed $gtest_seed"
echo "total: $passed passed, $failed failed, $cases_skipped skipped"
[ $failed -eq 0 ] && [ ${#broken[@]} -eq 0 ]
