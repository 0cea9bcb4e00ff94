# Tests that run inside a qemu VM booted with a distribution kernel (see
# run-vm.sh and run-vm-arm.sh beside this file). Include it where a VM test
# is registered:
#
#   include(${CK_ROOT}/scripts/vm/vm.cmake)
#   ck_vm_test(<name> SCRIPT <shell script run inside>
#              [MODULES <ck_kernel_module names>...]   loaded from /modules
#              [BINS <executable targets or paths>...] copied to /bin with their libraries
#              [FILES <src[:dest]>...] [ENV <NAME=VALUE>...] [TIMEOUT <s>]
#              [MACHINES pc|raspi0 ...])
#
# The test runs on the machine of this build, CK_VM_MACHINE: pc (x86-64,
# run-vm.sh) in a native build whose module headers' kernel image is in
# /boot; raspi0 (ARMv6, run-vm-arm.sh) in an ARM cross build with the Debian
# armel kernels of scripts/fetch-arm-kernels.sh, taking the modules of the
# rpi flavour and the build's armel programs. MACHINES limits a test to the
# machines named. It carries the label vm; its result is the script's exit
# status, failed also by a crash dump in the kernel log.

# CK_VM_KERNEL: the kernel image the VM boots, of the VM flavour's release.
set(CK_VM_MACHINE "")
set(CK_VM_KERNEL "")
if(CK_KMOD_VM_FLAVOUR STREQUAL "host")
  set(CK_VM_KERNEL /boot/vmlinuz-${CK_KERNEL_RELEASE})
  find_program(CK_QEMU_PC qemu-system-x86_64)
  if(CK_QEMU_PC AND EXISTS ${CK_VM_KERNEL})
    set(CK_VM_MACHINE pc)
    set(CK_VM_RIG ${CK_ROOT}/scripts/vm/run-vm.sh --kernel ${CK_VM_KERNEL})
  endif()
elseif(CK_KMOD_VM_FLAVOUR STREQUAL "rpi")
  set(CK_VM_KERNEL ${CK_ARM_KERNELS}/boot/vmlinuz-${CK_KERNEL_RELEASE})
  find_program(CK_QEMU_ARM qemu-system-arm)
  if(CK_QEMU_ARM AND EXISTS ${CK_VM_KERNEL})
    set(CK_VM_MACHINE raspi0)
    list(GET CMAKE_FIND_ROOT_PATH 0 _ck_vm_sysroot)
    set(CK_VM_RIG ${CK_ROOT}/scripts/vm/run-vm-arm.sh --kernel ${CK_VM_KERNEL}
      --busybox ${CK_ARM_KERNELS}/bin/busybox --sysroot ${_ck_vm_sysroot})
  endif()
endif()
set(CK_VM_ENABLED OFF)
if(CK_VM_MACHINE)
  set(CK_VM_ENABLED ON)
endif()

# Why the VM tests are or are not registered, for scripts/test.sh: a build
# that should run them and cannot is a failure there, not a silent pass.
if(CK_VM_ENABLED)
  set(_ck_vm_status "enabled")
elseif(CMAKE_CROSSCOMPILING OR NOT CK_SANITIZE STREQUAL "" OR NOT CK_BUILD_KMOD)
  set(_ck_vm_status "not wanted in this build")
elseif(NOT CK_KMOD_ENABLED)
  set(_ck_vm_status "no kernel build tree (linux-headers-amd64) at '${CK_KERNEL_DIR}'")
else()
  set(_ck_vm_status "no kernel image ${CK_VM_KERNEL} (linux-image-amd64 of the headers' release) or no qemu-system-x86_64")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/vm-status.txt "${_ck_vm_status}\n")

function(ck_vm_test name)
  if(NOT CK_VM_ENABLED)
    return()
  endif()
  cmake_parse_arguments(VT "" "SCRIPT;TIMEOUT" "MODULES;BINS;FILES;ENV;MACHINES" ${ARGN})
  if(VT_MACHINES AND NOT CK_VM_MACHINE IN_LIST VT_MACHINES)
    return()
  endif()
  if(NOT VT_TIMEOUT)
    set(VT_TIMEOUT 600)
  endif()
  set(args ${CK_VM_RIG} --script ${VT_SCRIPT}
    --workdir ${CMAKE_CURRENT_BINARY_DIR}/vm-${name} --timeout ${VT_TIMEOUT})
  foreach(m IN LISTS VT_MODULES)
    list(APPEND args --module $<TARGET_PROPERTY:kmod_${m},KO_FILE>)
  endforeach()
  foreach(b IN LISTS VT_BINS)
    if(TARGET ${b})
      list(APPEND args --bin $<TARGET_FILE:${b}>)
    else()
      list(APPEND args --bin ${b})
    endif()
  endforeach()
  foreach(f IN LISTS VT_FILES)
    list(APPEND args --file ${f})
  endforeach()
  foreach(e IN LISTS VT_ENV)
    list(APPEND args --env ${e})
  endforeach()
  # The rig's own time-out ends qemu first, so its log is kept.
  math(EXPR ctest_timeout "${VT_TIMEOUT} + 60")
  ck_test_command(${name} COMMAND ${args} LABELS vm TIMEOUT ${ctest_timeout})
endfunction()
