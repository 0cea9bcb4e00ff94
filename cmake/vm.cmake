# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# Tests that run inside a qemu VM booted with a real kernel (the rigs in
# scripts/vm). Included once, by the top-level CMakeLists.txt:
#
#   ck_vm_test(<name> SCRIPT <shell script run inside>
#              [MODULES <ck_kernel_module names>...]   loaded from /modules
#              [BINS <executable targets or paths>...] copied to /bin with their libraries
#              [FILES <src[:dest]>...] [ENV <NAME=VALUE>...] [TIMEOUT <s>]
#              [MACHINES <machine>...] [DEBUG_KERNEL])
#
# The test runs on every VM machine of this build, CK_VM_MACHINES, each with
# the modules of its kernel flavour:
#   pc                 native build: x86-64, run-vm.sh, the kernel image in
#                      /boot of the host flavour's headers
#   raspi0             ARM cross build: ARMv6, run-vm-arm.sh, Debian's armel
#                      rpi kernel (flavour rpi)
#   versatilepb        ARM cross build: the board's Linux 4.4 on ARMv5,
#                      run-vm-versatilepb.sh (flavour linux44), or the board
#                      tree of CK_KERNEL_DIR with CK_VM_KERNEL_IMAGE
#   versatilepb-debug  the same 4.4 with the lock checker and the other
#                      debug checks (flavour linux44-debug), for tests that
#                      say DEBUG_KERNEL
# MACHINES limits a test to the machines named. On the build's first machine
# the test is <name>, on the others <name>_<machine> (- as _). It carries the
# labels vm and vm-<machine>; its result is the script's exit status, failed
# also by a crash dump, warning or lock report in the kernel log.
include_guard(GLOBAL)

set(CK_VM_KERNEL_IMAGE "" CACHE FILEPATH "Bootable image of the CK_KERNEL_DIR kernel, for the VM tests of a board build")
set(CK_VM_DTB "" CACHE FILEPATH "Device tree for CK_VM_KERNEL_IMAGE (default: versatile-pb.dtb beside it)")

set(CK_VM_MACHINES)
set(CK_VM_KERNEL "")
set(_ck_vm_status)

# _ck_vm_machine(<machine> <flavour> <kernel image> <missing package hint> <rig command...>)
function(_ck_vm_machine machine flavour kernel hint)
  if(NOT flavour IN_LIST CK_KMOD_FLAVOURS)
    set(why "no kernel build tree for flavour ${flavour}: ${hint}")
  elseif(NOT EXISTS "${kernel}")
    set(why "no kernel image ${kernel}: ${hint}")
  else()
    set(CK_VM_MACHINES ${CK_VM_MACHINES} ${machine} PARENT_SCOPE)
    set(CK_VM_FLAVOUR_${machine} ${flavour} PARENT_SCOPE)
    set(CK_VM_RIG_${machine} ${ARGN} --kernel ${kernel} PARENT_SCOPE)
    set(why enabled)
  endif()
  set(_ck_vm_status ${_ck_vm_status} "${machine}: ${why}" PARENT_SCOPE)
endfunction()

set(_ck_vm_rigs ${CK_ROOT}/scripts/vm)
if(NOT CK_SANITIZE STREQUAL "" OR NOT CK_BUILD_KMOD)
  set(_ck_vm_status "none: not wanted in this build")
elseif(NOT CMAKE_CROSSCOMPILING)
  find_program(CK_QEMU_PC qemu-system-x86_64)
  if(NOT CK_QEMU_PC)
    set(_ck_vm_status "pc: no qemu-system-x86_64 (package qemu-system-x86)")
  else()
    set(CK_VM_KERNEL /boot/vmlinuz-${CK_KERNEL_RELEASE})
    _ck_vm_machine(pc host "${CK_VM_KERNEL}" "linux-headers-amd64 and linux-image-amd64 of one release"
      ${_ck_vm_rigs}/run-vm.sh)
  endif()
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  list(GET CMAKE_FIND_ROOT_PATH 0 _ck_vm_sysroot)
  set(_ck_arm_guest --busybox ${CK_ARM_KERNELS}/bin/busybox --sysroot ${_ck_vm_sysroot})
  set(_ck_fetch "scripts/fetch-arm-kernels.sh")
  if(CK_KERNEL_DIR)
    if(CK_VM_KERNEL_IMAGE)
      set(_ck_dtb ${CK_VM_DTB})
      if(NOT _ck_dtb)
        get_filename_component(_ck_dtb ${CK_VM_KERNEL_IMAGE}/../versatile-pb.dtb ABSOLUTE)
      endif()
      _ck_vm_machine(versatilepb board "${CK_VM_KERNEL_IMAGE}" "-DCK_VM_KERNEL_IMAGE="
        ${_ck_vm_rigs}/run-vm-versatilepb.sh --dtb ${_ck_dtb} ${_ck_arm_guest})
    else()
      set(_ck_vm_status "versatilepb: no -DCK_VM_KERNEL_IMAGE= for the board tree ${CK_KERNEL_DIR}")
    endif()
  else()
    set(CK_VM_KERNEL ${CK_ARM_KERNELS}/boot/vmlinuz-${CK_KERNEL_RELEASE})
    _ck_vm_machine(raspi0 rpi "${CK_VM_KERNEL}" "${_ck_fetch}"
      ${_ck_vm_rigs}/run-vm-arm.sh ${_ck_arm_guest})
    _ck_vm_machine(versatilepb linux44 "${CK_LINUX44}/zImage" "${_ck_fetch} with CK_LINUX44_SOURCE"
      ${_ck_vm_rigs}/run-vm-versatilepb.sh ${_ck_arm_guest})
    _ck_vm_machine(versatilepb-debug linux44-debug "${CK_LINUX44}/debug/zImage" "${_ck_fetch} with CK_LINUX44_SOURCE"
      ${_ck_vm_rigs}/run-vm-versatilepb.sh ${_ck_arm_guest})
  endif()
endif()
set(CK_VM_ENABLED OFF)
if(CK_VM_MACHINES)
  set(CK_VM_ENABLED ON)
endif()

# Why each machine's VM tests are or are not registered, for scripts/test.sh:
# a build that should run them and cannot is a failure there, not a silent
# pass.
foreach(_ck_line IN LISTS _ck_vm_status)
  message(STATUS "VM tests on ${_ck_line}")
endforeach()
list(JOIN _ck_vm_status "\n" _ck_vm_status)
file(WRITE ${CMAKE_BINARY_DIR}/vm-status.txt "${_ck_vm_status}\n")

function(ck_vm_test name)
  if(NOT CK_VM_ENABLED)
    return()
  endif()
  cmake_parse_arguments(VT "DEBUG_KERNEL" "SCRIPT;TIMEOUT" "MODULES;BINS;FILES;ENV;MACHINES" ${ARGN})
  if(NOT VT_TIMEOUT)
    set(VT_TIMEOUT 600)
  endif()
  set(common --script ${VT_SCRIPT} --timeout ${VT_TIMEOUT})
  foreach(b IN LISTS VT_BINS)
    if(TARGET ${b})
      list(APPEND common --bin $<TARGET_FILE:${b}>)
    else()
      list(APPEND common --bin ${b})
    endif()
  endforeach()
  foreach(f IN LISTS VT_FILES)
    list(APPEND common --file ${f})
  endforeach()
  foreach(e IN LISTS VT_ENV)
    list(APPEND common --env ${e})
  endforeach()
  # The rig's own time-out ends qemu first, so its log is kept.
  math(EXPR ctest_timeout "${VT_TIMEOUT} + 60")
  list(GET CK_VM_MACHINES 0 first)
  foreach(machine IN LISTS CK_VM_MACHINES)
    if(VT_MACHINES AND NOT machine IN_LIST VT_MACHINES)
      continue()
    endif()
    if(machine STREQUAL "versatilepb-debug" AND NOT VT_DEBUG_KERNEL AND NOT machine IN_LIST VT_MACHINES)
      continue()
    endif()
    set(test ${name})
    if(NOT machine STREQUAL first)
      string(REPLACE "-" "_" suffix ${machine})
      set(test ${name}_${suffix})
    endif()
    set(args ${CK_VM_RIG_${machine}} ${common} --workdir ${CMAKE_CURRENT_BINARY_DIR}/vm-${test})
    foreach(m IN LISTS VT_MODULES)
      _ck_kmod_names(${m} ${CK_VM_FLAVOUR_${machine}} target dir)
      list(APPEND args --module $<TARGET_PROPERTY:${target},KO_FILE>)
    endforeach()
    ck_test_command(${test} COMMAND ${args} LABELS vm vm-${machine} TIMEOUT ${ctest_timeout})
  endforeach()
endfunction()
