# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# Cross build for the camera's ARMv5TE little-endian soft-float target,
# run on this machine under qemu-arm user-mode emulation.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
# Thumb code: ARMv5TE runs it beside ARM code (interworking), and it takes
# about a fifth less flash; a hot loop can ask for ARM code with -marm.
set(CMAKE_C_FLAGS_INIT "-march=armv5te -mthumb")
set(CMAKE_CXX_FLAGS_INIT "-march=armv5te -mthumb")
# Calls between ARM and Thumb code (and through the PLT) by BLX, without a
# stub for each.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--use-blx")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,--use-blx")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-Wl,--use-blx")
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config answers for the target alone: the .pc files of Debian's
# multiarch :armel -dev packages (libuv1-dev:armel, ...), never the host's.
# Their libraries lie in the same multiarch directory, which is searched
# below the root (/) as well as below the cross toolchain's own tree.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabi/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
list(APPEND CMAKE_FIND_ROOT_PATH /)
# qemu-arm -cpu arm926 (the board's CPU class) with the cross toolchain's C
# library, whatever else is installed for armel.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/armel-run.sh)
