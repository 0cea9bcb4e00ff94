#!/bin/bash
# run-vm.sh: boots the distribution kernel under qemu with a small busybox
# initramfs holding the given kernel modules, programs and files, runs one
# test script inside and exits with that script's exit status.
#
#   run-vm.sh --script test.sh [--module x.ko]... [--bin prog]... [--file src[:dest]]...
#             [--env NAME=VALUE]... [--kernel image] [--timeout s] [--workdir dir]
#             [--log file] [--memory MB] [--smp N] [--accel tcg|kvm] [--append args]
#
# Inside the VM: modules are in /modules, programs in /bin (their shared
# libraries at their host paths), --file entries at dest (default
# /files/<name>); /proc, /sys, /dev (devtmpfs) and /sys/kernel/debug are
# mounted, /tmp is writable; the script runs as "sh /test.sh" with the --env variables set and
# VM_MODULES=/modules. Exit status: the script's, 124 on timeout, 125 when
# the VM did not report one (boot failure, panic) or the rig failed.
set -euo pipefail

die() { echo "run-vm: $*" >&2; exit 125; }

kernel=""
script=""
workdir=""
log=""
timeout_s=300
memory=512
smp=2
accel=${VM_ACCEL:-tcg}
append=""
modules=()
bins=()
files=()
envs=()

while [ $# -gt 0 ]; do
  case $1 in
    --kernel) kernel=$2; shift 2 ;;
    --script) script=$2; shift 2 ;;
    --module) modules+=("$2"); shift 2 ;;
    --bin) bins+=("$2"); shift 2 ;;
    --file) files+=("$2"); shift 2 ;;
    --env) envs+=("$2"); shift 2 ;;
    --timeout) timeout_s=$2; shift 2 ;;
    --workdir) workdir=$2; shift 2 ;;
    --log) log=$2; shift 2 ;;
    --memory) memory=$2; shift 2 ;;
    --smp) smp=$2; shift 2 ;;
    --accel) accel=$2; shift 2 ;;
    --append) append=$2; shift 2 ;;
    -h|--help) awk 'NR == 1 { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "$0"; exit 0 ;;
    *) die "unknown argument $1" ;;
  esac
done

[ -n "$script" ] || die "--script is required"
[ -f "$script" ] || die "no script $script"
if [ -z "$kernel" ]; then
  kernel=$(ls /boot/vmlinuz-* 2>/dev/null | sort -V | tail -1 || true)
fi
[ -r "$kernel" ] || die "no readable kernel image ($kernel)"
busybox=$(command -v busybox || true)
[ -n "$busybox" ] || die "busybox not found (package busybox-static)"
if ldd "$busybox" >/dev/null 2>&1; then die "$busybox is not static (package busybox-static)"; fi
command -v cpio >/dev/null || die "cpio not found"
command -v qemu-system-x86_64 >/dev/null || die "qemu-system-x86_64 not found (package qemu-system-x86)"

if [ -z "$workdir" ]; then
  workdir=$(mktemp -d /tmp/run-vm.XXXXXX)
fi
[ -n "$log" ] || log=$workdir/console.log
root=$workdir/root
rm -rf "$root"
mkdir -p "$root"/{bin,dev,proc,sys,tmp,modules,files,etc}

# busybox and its applets
cp "$busybox" "$root/bin/busybox"
for applet in $("$busybox" --list); do
  [ -e "$root/bin/$applet" ] || ln -s busybox "$root/bin/$applet"
done

# copy_with_libs <exe>: the program into /bin, its libraries at their host paths
copy_with_libs() {
  local exe=$1
  [ -x "$exe" ] || die "not an executable: $exe"
  rm -f "$root/bin/$(basename "$exe")"
  cp -L "$exe" "$root/bin/"
  local lib
  for lib in $(ldd "$exe" 2>/dev/null | grep -oE '/[^ ]+' || true); do
    [ -e "$lib" ] || continue
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
}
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

marker="@@VM-EXIT-STATUS@@"
{
  echo "#!/bin/sh"
  echo "export PATH=/bin VM_MODULES=/modules"
  for e in "${envs[@]}"; do printf 'export %q\n' "$e"; done
  cat <<INIT
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t debugfs debugfs /sys/kernel/debug
# /tmp stays part of the initramfs, which is writable already: a tmpfs on
# top would hide libraries copied from a build tree that lives under /tmp.
cd /
sh /test.sh
rc=\$?
sync
echo "$marker \$rc"
poweroff -f
INIT
} >"$root/init"
chmod +x "$root/init" "$root/test.sh"

initrd=$workdir/initramfs.cpio.gz
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$initrd"

accel_opts=(-accel tcg,thread=multi)
cpu=max
if [ "$accel" = kvm ]; then
  accel_opts=(-accel kvm)
  cpu=host
fi

set +e
timeout -k 5 "$timeout_s" qemu-system-x86_64 "${accel_opts[@]}" -cpu "$cpu" \
  -m "$memory" -smp "$smp" -nographic -no-reboot -nodefaults \
  -serial stdio -monitor none \
  -kernel "$kernel" -initrd "$initrd" \
  -append "console=ttyS0 panic=-1 loglevel=4 rdinit=/init $append" \
  </dev/null >"$log" 2>&1
qemu_rc=$?
set -e
tr -d '\r' <"$log"
if [ $qemu_rc -eq 124 ] || [ $qemu_rc -eq 137 ]; then
  echo "run-vm: timed out after ${timeout_s}s" >&2
  exit 124
fi
status=$(tr -d '\r' <"$log" | sed -n "s/^$marker \([0-9]*\)$/\1/p" | tail -1)
[ -n "$status" ] || die "the VM reported no exit status (qemu exit $qemu_rc)"
exit "$status"
