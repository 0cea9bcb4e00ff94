/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* Forced in front of every C++ unit of the musl build (cmake/armel-musl.cmake).
 * The armel g++'s C++ headers were configured for glibc and test its version
 * with __GLIBC_PREREQ, which musl does not define: no glibc features. */
#ifndef __GLIBC_PREREQ
#define __GLIBC_PREREQ(major, minor) 0
#endif
