# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# vm-rig.sh: what the VM rigs share, sourced by run-vm.sh (x86-64, qemu's
# pc), run-vm-arm.sh (ARMv6, qemu's raspi0) and run-vm-versatilepb.sh (the
# board's ARMv5 Linux 4.4, qemu's versatilepb). All take the options, and
# give the exit statuses, that rig_usage prints (<rig> --help).
#
# A rig defines these and then calls rig_main "$@":
#   rig_options           prints the usage lines of its own options
#   rig_defaults          fills in kernel (and dtb, busybox) not given
#   rig_check             checks for its emulator and files
#   rig_applets           lists the busybox applets
#   rig_libs <exe>        prints the guest paths of exe's libraries and loader
#   rig_host_path <path>  prints where on the host that guest path is found
#   rig_qemu <initrd>     sets the array qemu to the emulator's command line
#                         (console on stdout)
# and may set rig_power_off, the command that ends the VM after the script.
set -euo pipefail

die() { echo "run-vm: $*" >&2; exit 125; }

rig_usage() {
  cat <<USAGE
usage: $(basename "$0") --script test.sh [--module x.ko]... [--bin prog]...
    [--file src[:dest]]... [--env NAME=VALUE]... [--kernel image]
    [--timeout s] [--workdir dir] [--log file] [--append "kernel args"]
    [--busybox static-busybox]
$(rig_options)

Inside the VM: modules are in /modules, programs in /bin (their shared
libraries and loader at the paths they expect), --file entries at dest
(default /files/<name>); /proc, /sys, /dev (devtmpfs) and /sys/kernel/debug
are mounted, /tmp is writable; the script runs as "sh /test.sh" with the
--env variables set and VM_MODULES=/modules; kernel-log-scan is in /bin.

Exit status: the script's, 1 when it passed but the kernel printed a crash
dump, warning or lock report, 124 on timeout, 125 when the VM did not report
a status (boot failure, panic) or the rig failed. A VM whose console stays
silent for $stall_s s (the guest prints a line every $heartbeat_s s of its own
time) has stalled: it is ended and booted once more, in the time left.
USAGE
}

rig_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
kernel=""
script=""
workdir=""
log=""
timeout_s=300
heartbeat="@@VM-ALIVE@@"
heartbeat_s=5
stall_s=${VM_STALL_S:-90}
memory=512
smp=2
accel=${VM_ACCEL:-tcg}
append=""
busybox=""
dtb=""
sysroot=/usr/arm-linux-gnueabi
rig_power_off="poweroff -f"
modules=()
bins=()
files=()
envs=()

rig_parse() {
  while [ $# -gt 0 ]; do
    [ "$1" = -h ] || [ "$1" = --help ] && { rig_usage; exit 0; }
    [ $# -ge 2 ] || die "$1 needs a value"
    case $1 in
      --kernel) kernel=$2 ;;
      --script) script=$2 ;;
      --module) modules+=("$2") ;;
      --bin) bins+=("$2") ;;
      --file) files+=("$2") ;;
      --env) envs+=("$2") ;;
      --timeout) timeout_s=$2 ;;
      --workdir) workdir=$2 ;;
      --log) log=$2 ;;
      --memory) memory=$2 ;;
      --smp) smp=$2 ;;
      --accel) accel=$2 ;;
      --append) append=$2 ;;
      --busybox) busybox=$2 ;;
      --dtb) dtb=$2 ;;
      --sysroot) sysroot=$2 ;;
      *) die "unknown argument $1" ;;
    esac
    shift 2
  done
}

# copy_with_libs <exe>: the program into /bin, its libraries and loader at
# the paths it will look for them
copy_with_libs() {
  local exe=$1
  [ -x "$exe" ] || die "not an executable: $exe"
  rm -f "$root/bin/$(basename "$exe")"
  cp -L "$exe" "$root/bin/"
  local lib src
  for lib in $(rig_libs "$exe"); do
    src=$(rig_host_path "$lib")
    [ -e "$src" ] || continue
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$src" "$root$lib"
  done
}

build_root() {
  root=$workdir/root
  rm -rf "$root"
  mkdir -p "$root"/{bin,dev,proc,sys,tmp,modules,files,etc}
  cp "$busybox" "$root/bin/busybox"
  local applet
  for applet in $(rig_applets); do
    [ -e "$root/bin/$applet" ] || ln -s busybox "$root/bin/$applet"
  done
  cp "$rig_dir/kernel-log-scan.sh" "$root/bin/kernel-log-scan"
  local b m f src dest
  for b in "${bins[@]}"; do copy_with_libs "$b"; done
  for m in "${modules[@]}"; do
    [ -f "$m" ] || die "no module $m"
    cp "$m" "$root/modules/"
  done
  for f in "${files[@]}"; do
    src=${f%%:*}
    dest=/files/$(basename "$src")
    [ "$src" != "$f" ] && dest=${f#*:}
    [ -e "$src" ] || die "no file $src"
    mkdir -p "$root$(dirname "$dest")"
    cp -L "$src" "$root$dest"
  done
  cp "$script" "$root/test.sh"
  {
    echo "#!/bin/sh"
    echo "export PATH=/bin VM_MODULES=/modules"
    local e
    for e in "${envs[@]}"; do printf 'export %q\n' "$e"; done
    cat <<INIT
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t debugfs debugfs /sys/kernel/debug
# A line every few seconds of guest time tells the rig that the guest's
# clock still runs while the script is quiet.
(while :; do sleep $heartbeat_s; echo "$heartbeat"; done) </dev/null &
# /tmp stays part of the initramfs, which is writable already: a tmpfs on
# top would hide libraries copied from a build tree that lives under /tmp.
cd /
sh /test.sh
rc=\$?
sync
echo "$marker \$rc"
$rig_power_off
INIT
  } >"$root/init"
  chmod +x "$root/init" "$root/test.sh" "$root/bin/kernel-log-scan"
}

# Kernel messages up to warning level reach the console, so that every crash
# dump (printed at warning level or above) is in the log the rig scans.
kernel_args() {
  echo "panic=-1 loglevel=5 printk.time=1 rdinit=/init $append"
}

# run_qemu <seconds>: runs the VM with its console in $log; the emulator's
# exit status, 124 on time-out, or 126 when the console fell silent for
# $stall_s s (the guest's clock stopped: qemu's raspi0 was seen to miss a
# timer interrupt and sleep for good).
run_qemu() {
  local limit=$1 size=-1 quiet_s=0
  timeout -k 5 "$limit" "${qemu[@]}" </dev/null >"$log" 2>&1 &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    sleep 1
    if [ "$(stat -c %s "$log")" != "$size" ]; then
      size=$(stat -c %s "$log")
      quiet_s=0
    elif [ $((quiet_s += 1)) -ge "$stall_s" ]; then
      kill "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
      return 126
    fi
  done
  wait "$pid"
}

rig_main() {
  rig_parse "$@"
  [ -n "$script" ] || die "--script is required"
  [ -f "$script" ] || die "no script $script"
  rig_defaults
  [ -r "$kernel" ] || die "no readable kernel image ($kernel)"
  [ -n "$busybox" ] || die "no static busybox (package busybox-static)"
  command -v cpio >/dev/null || die "cpio not found"
  rig_check
  if [ -z "$workdir" ]; then
    workdir=$(mktemp -d /tmp/run-vm.XXXXXX)
  fi
  mkdir -p "$workdir"
  [ -n "$log" ] || log=$workdir/console.log
  marker="@@VM-EXIT-STATUS@@"
  build_root
  local initrd=$workdir/initramfs.cpio.gz
  (cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$initrd"

  rig_qemu "$initrd"
  local started=$SECONDS qemu_rc
  run_qemu "$timeout_s" && qemu_rc=0 || qemu_rc=$?
  if [ $qemu_rc -eq 126 ] && [ $((timeout_s - (SECONDS - started))) -ge 30 ]; then
    echo "run-vm: the VM stalled (no console output for ${stall_s}s); booting it once more" >&2
    cp "$log" "$log.stalled"
    run_qemu $((timeout_s - (SECONDS - started))) && qemu_rc=0 || qemu_rc=$?
  fi
  tr -d '\r' <"$log" | grep -v "^$heartbeat$" || true
  if [ $qemu_rc -eq 126 ]; then
    die "the VM stalled (no console output for ${stall_s}s)"
  fi
  if [ $qemu_rc -eq 124 ] || [ $qemu_rc -eq 137 ]; then
    echo "run-vm: timed out after ${timeout_s}s" >&2
    exit 124
  fi
  local status
  status=$(tr -d '\r' <"$log" | sed -n "s/^$marker \([0-9]*\)$/\1/p" | tail -1)
  [ -n "$status" ] || die "the VM reported no exit status (qemu exit $qemu_rc)"
  # What the kernel prints while the rig powers the VM off, after the
  # script has reported, is not the test's (raspi0 warns in do_exit there).
  if ! tr -d '\r' <"$log" | sed "/^$marker [0-9]*$/q" | "$rig_dir/kernel-log-scan.sh" >/dev/null; then
    echo "run-vm: the kernel printed a crash dump or warning:" >&2
    tr -d '\r' <"$log" | sed "/^$marker [0-9]*$/q" | "$rig_dir/kernel-log-scan.sh" >&2 || true
    [ "$status" -ne 0 ] || status=1
  fi
  exit "$status"
}
