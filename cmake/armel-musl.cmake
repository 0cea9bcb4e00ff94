# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# Cross build for the camera's ARMv5TE little-endian soft-float target
# against musl, a small C library like the board's, run on this machine
# under qemu-arm user-mode emulation with musl's loader.
#
# Debian has musl for armel (musl:armel, musl-dev:armel) but no C++
# standard library built for it. The libraries need none; what does (the
# GoogleTest suites, the C++ programs) is left out of this build
# (CK_LIBC=musl).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(_ck_musl_specs /usr/lib/arm-linux-musleabi/musl-gcc.specs)
set(CK_LIBC musl CACHE STRING "" FORCE)

# The C compiler is musl's wrapper around the armel gcc; C++ is that gcc's
# g++ given the same driver file (musl-gcc's).
set(CMAKE_C_COMPILER arm-linux-musleabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)

# musl's headers leave out the kernel's: take them from the armel cross
# kernel headers (linux-libc-dev-armel-cross), which belong to no C library,
# through a directory holding only them.
set(_ck_kernel_headers ${CMAKE_BINARY_DIR}/musl-kernel-headers)
foreach(dir linux asm asm-generic)
  if(NOT EXISTS ${_ck_kernel_headers}/${dir})
    file(MAKE_DIRECTORY ${_ck_kernel_headers})
    file(CREATE_LINK /usr/arm-linux-gnueabi/include/${dir} ${_ck_kernel_headers}/${dir} SYMBOLIC)
  endif()
endforeach()

# That driver file drops every standard include directory, g++'s own too: the C++
# headers (the few templates and C wrappers the libraries use; nothing of
# the C++ runtime) come back in front of musl's, as they reach the C
# headers with #include_next. Configured for glibc, they test its version
# macro, which musl lacks: musl-libstdcxx.h defines it as "no glibc".
execute_process(COMMAND arm-linux-gnueabi-g++ -dumpversion OUTPUT_VARIABLE _ck_gxx_version
  OUTPUT_STRIP_TRAILING_WHITESPACE)
set(_ck_gxx_include /usr/arm-linux-gnueabi/include/c++/${_ck_gxx_version})
set(CMAKE_C_FLAGS_INIT "-march=armv5te -isystem ${_ck_kernel_headers}")
set(CMAKE_CXX_FLAGS_INIT "-march=armv5te -specs=${_ck_musl_specs} -isystem ${_ck_gxx_include} \
-isystem ${_ck_gxx_include}/arm-linux-gnueabi -isystem ${_ck_kernel_headers} \
-include ${CMAKE_CURRENT_LIST_DIR}/musl-libstdcxx.h")
# Only C links: try-compile checks make libraries so that the C++ compiler
# passes without a C++ runtime to link.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# musl's files are not laid out as a sysroot; libraries and headers are
# searched below musl's directory only, so nothing of the host's glibc is
# picked up (the tree finds nothing but the thread library, inside libc).
set(CMAKE_FIND_ROOT_PATH /usr/lib/arm-linux-musleabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config answers for the target alone: Debian has no -dev packages built
# for musl, so it finds none rather than the host's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-musleabi/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
# The programs name musl's loader (/lib/ld-musl-arm.so.1, installed by
# musl:armel) and find libc through its path file.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm;-cpu;arm926)
