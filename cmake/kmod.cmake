# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# Out-of-tree kernel modules, built with Kbuild against kernel build trees.
#
# ck_kernel_module(<name> DIR <dir with a Kbuild file> [EXTRA <files> ...]
#                  [SYMBOLS_FROM <ck_kernel_module names> ...])
# copies DIR and the EXTRA files into one flat build directory (Kbuild wants
# every object below M=) and builds <name>.ko there, once per kernel flavour
# of this build (below). SYMBOLS_FROM names modules whose exported symbols
# this one uses: they are built first and again when they change. Kbuild
# files see the source tree's root as $(CK_SOURCE_ROOT), for headers
# included by path.
#
# Kernel flavours: a native build has one, the host's kernel headers
# (CK_KERNEL_DIR, default the newest linux-headers-*-amd64). An ARM cross
# build has the kernels scripts/fetch-arm-kernels.sh unpacks into
# CK_ARM_KERNELS: Debian's armel rpi (ARMv6, bootable under qemu -M raspi0)
# and marvell (Kirkwood, ARMv5TE), and the board's Linux 4.4 for ARMv5
# (linux44, bootable under qemu -M versatilepb) with its lock-checking twin
# (linux44-debug); or, when CK_KERNEL_DIR is given, that tree alone (flavour
# board). The first flavour's module is target kmod_<name> in kmod/<name>;
# any other flavour's is kmod_<name>_<flavour> in kmod-<flavour>/<name>.
# Each target carries the module file's path in its property KO_FILE.
#
# With CK_KMOD_CHECKS (on where CK_WERROR is) every build runs with W=1,
# sparse (C=2, where installed) and warnings as errors (judged by
# kmod-make.sh: what the kernel tree's own headers print is listed, not
# fatal); a module that would need a symbol the
# kernel lacks (a 64-bit division helper on 32-bit ARM) fails at modpost.

set(CK_KERNEL_DIR "" CACHE PATH "Kernel build tree for the modules (native default: newest /usr/src/linux-headers-*-amd64)")
if(CK_KERNEL_DIR AND NOT (EXISTS "${CK_KERNEL_DIR}/Makefile" AND EXISTS "${CK_KERNEL_DIR}/.config"))
  message(FATAL_ERROR "CK_KERNEL_DIR=${CK_KERNEL_DIR} is not a kernel build tree (no Makefile and .config there)")
endif()
get_filename_component(_ck_source_root ${CK_ROOT} ABSOLUTE)
set(CK_ARM_KERNELS ${_ck_source_root}/build-arm-kernels CACHE PATH "Debian armel kernel trees (scripts/fetch-arm-kernels.sh)")
set(CK_KERNEL_CROSS_COMPILE "arm-linux-gnueabi-" CACHE STRING "CROSS_COMPILE for ARM kernel modules")
set(CK_KMOD_EXTRA_SYMBOLS "" CACHE FILEPATH "Module.symvers of modules outside this tree (the board's timer service)")
option(CK_KMOD_CHECKS "Build the modules with W=1 and sparse, failing on any warning" ${CK_WERROR})
find_program(CK_SPARSE sparse)

set(CK_KMOD_FLAVOURS)
set(CK_KMOD_ENABLED OFF)

# _ck_kmod_flavour(<name> <tree> [make arguments...])
macro(_ck_kmod_flavour name tree)
  if(EXISTS "${tree}/Makefile")
    list(APPEND CK_KMOD_FLAVOURS ${name})
    set(CK_KMOD_TREE_${name} ${tree})
    set(CK_KMOD_ARGS_${name} ${ARGN})
  else()
    message(STATUS "Kernel modules (${name}): no kernel tree at ${tree}")
  endif()
endmacro()

set(CK_LINUX44 ${CK_ARM_KERNELS}/linux-4.4-armv5)
set(CK_LINUX44_TREE linux-headers-4.4.155-armv5)

if(CK_BUILD_KMOD AND CK_SANITIZE STREQUAL "")
  if(NOT CMAKE_CROSSCOMPILING)
    set(_ck_host_tree "${CK_KERNEL_DIR}")
    if(NOT _ck_host_tree)
      file(GLOB _ck_kdirs /usr/src/linux-headers-*-amd64)
      list(SORT _ck_kdirs COMPARE NATURAL)
      list(POP_BACK _ck_kdirs _ck_host_tree)
    endif()
    if(_ck_host_tree)
      _ck_kmod_flavour(host "${_ck_host_tree}")
    else()
      message(STATUS "Kernel modules (host): no kernel headers in /usr/src/linux-headers-*-amd64: "
        "install linux-headers-amd64 (or give -DCK_KERNEL_DIR=); the kernel modules and their VM tests will not be built or run")
    endif()
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    set(_ck_arm ARCH=arm CROSS_COMPILE=${CK_KERNEL_CROSS_COMPILE})
    if(CK_KERNEL_DIR)
      _ck_kmod_flavour(board "${CK_KERNEL_DIR}" ${_ck_arm})
    elseif(EXISTS ${CK_ARM_KERNELS}/abi)
      # A newer kernel fetched means other trees.
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CK_ARM_KERNELS}/abi)
      file(STRINGS ${CK_ARM_KERNELS}/abi CK_ARM_KERNEL_ABI LIMIT_COUNT 1)
      foreach(f rpi marvell)
        _ck_kmod_flavour(${f} "${CK_ARM_KERNELS}/usr/src/linux-headers-${CK_ARM_KERNEL_ABI}-${f}" ${_ck_arm})
      endforeach()
      _ck_kmod_flavour(linux44 "${CK_LINUX44}/${CK_LINUX44_TREE}" ${_ck_arm})
      _ck_kmod_flavour(linux44-debug "${CK_LINUX44}/debug/${CK_LINUX44_TREE}" ${_ck_arm})
    else()
      message(STATUS "Kernel modules: no armel kernels in ${CK_ARM_KERNELS} (scripts/fetch-arm-kernels.sh)")
    endif()
  endif()
endif()

if(CK_KMOD_FLAVOURS)
  set(CK_KMOD_ENABLED ON)
  list(GET CK_KMOD_FLAVOURS 0 CK_KMOD_VM_FLAVOUR)
  # The kernel release of the VM flavour's tree, for the VM rig.
  string(REGEX REPLACE ".*/linux-headers-" "" CK_KERNEL_RELEASE "${CK_KMOD_TREE_${CK_KMOD_VM_FLAVOUR}}")
  set(CK_KMOD_CHECK_ARGS)
  set(CK_KMOD_MAKE make -s)
  if(CK_KMOD_CHECKS)
    # kmod-make.sh fails on our warnings; -Werror would also stop at the
    # kernel headers' own.
    set(CK_KMOD_CHECK_ARGS W=1)
    set(CK_KMOD_MAKE ${CK_ROOT}/cmake/kmod-make.sh)
    if(CK_SPARSE)
      list(APPEND CK_KMOD_CHECK_ARGS C=2)
    else()
      message(STATUS "Kernel modules: sparse not found, built without it")
    endif()
  endif()
  if(CK_KMOD_EXTRA_SYMBOLS)
    # On the command line it replaces what the Kbuild files add.
    list(APPEND CK_KMOD_CHECK_ARGS KBUILD_EXTRA_SYMBOLS=${CK_KMOD_EXTRA_SYMBOLS})
  endif()
  message(STATUS "Kernel modules for: ${CK_KMOD_FLAVOURS}")
endif()

# _ck_kmod_names(<module> <flavour> <target var> <directory var>)
function(_ck_kmod_names module flavour target_var dir_var)
  if(flavour STREQUAL CK_KMOD_VM_FLAVOUR)
    set(${target_var} kmod_${module} PARENT_SCOPE)
    set(${dir_var} ${CMAKE_BINARY_DIR}/kmod/${module} PARENT_SCOPE)
  else()
    set(${target_var} kmod_${module}_${flavour} PARENT_SCOPE)
    set(${dir_var} ${CMAKE_BINARY_DIR}/kmod-${flavour}/${module} PARENT_SCOPE)
  endif()
endfunction()

function(ck_kernel_module name)
  if(NOT CK_KMOD_ENABLED)
    return()
  endif()
  cmake_parse_arguments(KM "" "DIR" "EXTRA;SYMBOLS_FROM" ${ARGN})
  file(GLOB_RECURSE km_sources CONFIGURE_DEPENDS ${KM_DIR}/*)
  foreach(flavour IN LISTS CK_KMOD_FLAVOURS)
    _ck_kmod_names(${name} ${flavour} target out)
    set(ko ${out}/${name}.ko)
    # A module without EXTRA files must not run "copy" with a destination only.
    set(copy_extra)
    if(KM_EXTRA)
      set(copy_extra COMMAND ${CMAKE_COMMAND} -E copy ${KM_EXTRA} ${out})
    endif()
    # Rebuilt for another kernel in the same place.
    set(symbol_deps)
    if(EXISTS ${CK_KMOD_TREE_${flavour}}/Module.symvers)
      set(symbol_deps ${CK_KMOD_TREE_${flavour}}/Module.symvers)
    endif()
    set(symbol_targets)
    foreach(dep IN LISTS KM_SYMBOLS_FROM)
      _ck_kmod_names(${dep} ${flavour} dep_target dep_out)
      list(APPEND symbol_targets ${dep_target})
      list(APPEND symbol_deps ${dep_out}/${dep}.ko)
    endforeach()
    add_custom_command(
      OUTPUT ${ko}
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${KM_DIR} ${out}
      ${copy_extra}
      COMMAND ${CK_KMOD_MAKE} -C ${CK_KMOD_TREE_${flavour}} M=${out}
        CK_SOURCE_ROOT=${_ck_source_root} ${CK_KMOD_ARGS_${flavour}} ${CK_KMOD_CHECK_ARGS} modules
      DEPENDS ${km_sources} ${KM_EXTRA} ${symbol_deps}
      COMMENT "Building kernel module ${name} (${flavour})"
      VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${ko})
    if(symbol_targets)
      add_dependencies(${target} ${symbol_targets})
    endif()
    set_target_properties(${target} PROPERTIES KO_FILE ${ko})
  endforeach()
endfunction()
