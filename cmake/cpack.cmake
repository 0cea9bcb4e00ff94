# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# Debian packages of the platform, for the build's own architecture (amd64
# natively, armel with cmake/armel.cmake): `cpack` in the build tree.
#   libcorekit0, libbusline0  the shared libraries, one package per soname
#   libcamplatform-dev        headers, pkg-config files, CMake packages, the
#                             motor module's control header
#   camplatform-tools         buscli, gimbal-sim, motorctl
# plus a -dbgsym package of each with the debug symbols split off. Package
# dependencies come from dpkg-shlibdeps; only the -dev package's exact
# version of its libraries is named here.
set(CK_DEBIAN_DIR ${CK_ROOT}/packaging/debian)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armel)
else()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME camplatform)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Camera platform team <platform@camera.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE camplatform)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries' control files (shlibs, ldconfig trigger) are written below;
# the symbols are split off and the files stripped by split-debug.cmake.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${CK_DEBIAN_DIR}/split-debug.cmake)
set(CPACK_CK_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_CK_STRIP ${CMAKE_STRIP})
set(CPACK_CK_READELF ${CMAKE_READELF})
set(CPACK_CK_DEBUG_SPLIT)

# The changelog's latest entry names the version being packaged.
file(STRINGS ${CK_DEBIAN_DIR}/changelog _ck_changelog_head LIMIT_COUNT 1)
if(NOT _ck_changelog_head MATCHES "^camplatform \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: its first entry is not version ${PROJECT_VERSION}: ${_ck_changelog_head}")
endif()

set(CPACK_COMPONENTS_ALL)
# _ck_debian_docs(<component> <package>): the copyright file and changelog
# in /usr/share/doc/<package>, installed into packages only.
function(_ck_debian_docs component package)
  set(doc ${CMAKE_INSTALL_DATADIR}/doc/${package})
  install(FILES ${CK_DEBIAN_DIR}/copyright DESTINATION ${doc} COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${doc}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endfunction()

# _ck_debian_package(<component> <package> <section> <summary> <description>)
# The package of one install component and <package>-dbgsym beside it with
# the debug symbols of its programs and libraries.
macro(_ck_debian_package component package section summary description)
  string(TOUPPER ${component} _c)
  list(APPEND CPACK_COMPONENTS_ALL ${component})
  set(CPACK_DEBIAN_${_c}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${_c}_PACKAGE_SECTION ${section})
  set(CPACK_DEBIAN_${_c}_DESCRIPTION "${summary}\n${description}")
  _ck_debian_docs(${component} ${package})
  if(NOT "${component}" STREQUAL dev)
    list(APPEND CPACK_COMPONENTS_ALL ${component}_dbgsym)
    list(APPEND CPACK_CK_DEBUG_SPLIT ${component})
    set(CPACK_DEBIAN_${_c}_DBGSYM_PACKAGE_NAME ${package}-dbgsym)
    set(CPACK_DEBIAN_${_c}_DBGSYM_PACKAGE_SECTION debug)
    set(CPACK_DEBIAN_${_c}_DBGSYM_PACKAGE_SHLIBDEPS OFF)
    set(CPACK_DEBIAN_${_c}_DBGSYM_PACKAGE_DEPENDS "${package} (= ${PROJECT_VERSION})")
    set(CPACK_DEBIAN_${_c}_DBGSYM_DESCRIPTION "debug symbols for ${package}
The debug symbols of the programs and libraries of ${package}, found by
the debugger through their build ids.")
    _ck_debian_docs(${component}_dbgsym ${package}-dbgsym)
  endif()
endmacro()

set(_ck_so ${PROJECT_VERSION_MAJOR})
_ck_debian_package(corekit libcorekit${_ck_so} libs "common services of the camera's programs"
  "corekit is the shared library the camera's services are built on: intrusive
lists, a select event loop with timers and sockets, socket helpers, an
asynchronous DNS resolver with a per-name cache, address checks, an ARP
conflict probe, a zero-copy keyed ring buffer, UTF-8/UCS-2/GB2312
conversion, checksums, and process, file, clock, RTC, arming-schedule and
audio resampling helpers. It depends on the C and thread libraries only.")
_ck_debian_package(busline libbusline${_ck_so} libs "message bus between the camera's processes"
  "busline carries messages between processes in netlink datagrams through a
bus router, with neighbor discovery, log routing and a process-wide message
box. Where the kernel has no bus router, BUSLINE_ROUTER=host in the
environment selects a router built on abstract Unix datagram sockets.")
_ck_debian_package(dev libcamplatform-dev libdevel "development files of the camera platform"
  "Headers, pkg-config files (corekit, busline) and CMake packages
(find_package(busline), find_package(corekit)) to build services against
libcorekit and libbusline, and the header of the motor module's control
interface (gimbal/uapi/gimbal.h) for programs that drive the pan and tilt
motors through /dev/x-motor and /dev/y-motor.")
_ck_debian_package(tools camplatform-tools utils "command-line tools of the camera platform"
  "buscli: the message bus from the shell (listen, send, list the neighbors,
collect and push log records). gimbal-sim: one axis of the motor driver's
logic on a virtual clock, writing the motion as CSV and SVG. motorctl:
drives a loaded motor module through its ioctls.")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
  "libcorekit${_ck_so} (= ${PROJECT_VERSION}), libbusline${_ck_so} (= ${PROJECT_VERSION})")

# Native packages carry the Debian changelog as changelog.gz, compressed the
# way dpkg expects (-9, no name or time inside).
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND gzip -9nc ${CK_DEBIAN_DIR}/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${CK_DEBIAN_DIR}/changelog VERBATIM)

# Each library package says which package and version a program built
# against its soname needs (shlibs) and has the dynamic loader's cache
# refreshed through dpkg's ldconfig trigger, not by maintainer scripts.
set(_ck_shlibs_tree ${CMAKE_BINARY_DIR}/packaging/shlibs-tree)
set(_ck_shlibs_lines)
set(CPACK_CK_NO_SCRIPTS)
foreach(lib corekit busline)
  string(TOUPPER ${lib} _c)
  set(line "lib${lib} ${_ck_so} lib${lib}${_ck_so} (>= ${PROJECT_VERSION})\n")
  string(APPEND _ck_shlibs_lines "${line}")
  set(control ${CMAKE_BINARY_DIR}/packaging/lib${lib}${_ck_so})
  file(WRITE ${control}/shlibs "${line}")
  file(WRITE ${control}/triggers "activate-noawait ldconfig\n")
  set(CPACK_DEBIAN_${_c}_PACKAGE_CONTROL_EXTRA ${control}/shlibs ${control}/triggers)
  list(APPEND CPACK_CK_NO_SCRIPTS lib${lib}${_ck_so})
endforeach()
set(CPACK_POST_BUILD_SCRIPTS ${CK_DEBIAN_DIR}/drop-scripts.cmake)

# dpkg-shlibdeps learns which package holds a library from the shlibs file
# of the package tree the library sits in. The libraries of this build are
# in no installed package yet, so the tools' and libbusline's dependencies on
# them are resolved through a tree of their own: copies of the libraries
# beside the same shlibs lines.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${_ck_shlibs_tree}/usr/lib)
# A cross build links the C and C++ libraries of the cross toolchain, whose
# Debian packages (libc6-armel-cross...) exist only on the build machine:
# copies of those libraries join the tree, under the names and versions of
# the target's own packages (libc6, libstdc++6, libgcc-s1).
if(CMAKE_CROSSCOMPILING)
  file(GLOB _ck_cross_shlibs /var/lib/dpkg/info/*-${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}-cross.shlibs)
  foreach(file IN LISTS _ck_cross_shlibs)
    file(STRINGS ${file} lines REGEX "^[^ :]+ [^ ]+ ")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "-${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}-cross|:${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}" "" line "${line}")
      string(APPEND _ck_shlibs_lines "${line}\n")
    endforeach()
  endforeach()
  foreach(root IN LISTS CMAKE_FIND_ROOT_PATH)
    file(GLOB _ck_cross_libs ${root}/lib/*.so.[0-9]*)
    file(COPY ${_ck_cross_libs} DESTINATION ${_ck_shlibs_tree}/usr/lib FOLLOW_SYMLINK_CHAIN)
  endforeach()
endif()
file(WRITE ${_ck_shlibs_tree}/DEBIAN/shlibs "${_ck_shlibs_lines}")
add_custom_target(ck_packaging ALL
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_ck_shlibs_tree}/usr/lib
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:corekit> ${_ck_shlibs_tree}/usr/lib/$<TARGET_SONAME_FILE_NAME:corekit>
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:busline> ${_ck_shlibs_tree}/usr/lib/$<TARGET_SONAME_FILE_NAME:busline>
  VERBATIM)

include(CPack)
