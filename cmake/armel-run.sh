#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# armel-run.sh PROGRAM [ARG...]: runs a program of the armel (glibc) build
# under qemu-arm user-mode emulation, on the board's CPU class, an
# ARM926EJ-S (ARMv5TEJ: qemu-arm's default is a newer CPU that would run
# instructions the board lacks), with the cross toolchain's C library.
#
# Where Debian's own armel C library is installed as well (libc6:armel,
# which the multiarch :armel -dev packages bring), the loader's cache lists
# its libc.so.6 too: another build of glibc than the cross toolchain's
# loader, and programs that start threads crash on it. The toolchain's
# library directory comes first in the search path, ahead of the cache and
# of the caller's LD_LIBRARY_PATH, which follows it.
cross=/usr/arm-linux-gnueabi
exec qemu-arm -cpu arm926 -L "$cross" -E "LD_LIBRARY_PATH=$cross/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" "$@"
