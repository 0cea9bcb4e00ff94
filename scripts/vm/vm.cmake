# Tests that run inside a qemu VM booted with the distribution kernel (see
# run-vm.sh beside this file). Include it where a VM test is registered:
#
#   include(${CK_ROOT}/scripts/vm/vm.cmake)
#   ck_vm_test(<name> SCRIPT <shell script run inside>
#              [MODULES <ck_kernel_module names>...]   loaded from /modules
#              [BINS <executable targets or paths>...] copied to /bin with their libraries
#              [FILES <src[:dest]>...] [ENV <NAME=VALUE>...] [TIMEOUT <s>])
#
# The test is registered only in a native build with kernel modules enabled
# and the kernel image of the module headers' release installed; it carries
# the label vm. Its result is the script's exit status.

set(CK_VM_KERNEL /boot/vmlinuz-${CK_KERNEL_RELEASE})
set(CK_VM_ENABLED OFF)
if(CK_KMOD_ENABLED AND NOT CMAKE_CROSSCOMPILING AND EXISTS ${CK_VM_KERNEL})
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
  set(_ck_vm_status "no kernel image ${CK_VM_KERNEL} (linux-image-amd64 of the headers' release)")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/vm-status.txt "${_ck_vm_status}\n")

function(ck_vm_test name)
  if(NOT CK_VM_ENABLED)
    return()
  endif()
  cmake_parse_arguments(VT "" "SCRIPT;TIMEOUT" "MODULES;BINS;FILES;ENV" ${ARGN})
  if(NOT VT_TIMEOUT)
    set(VT_TIMEOUT 600)
  endif()
  set(args --kernel ${CK_VM_KERNEL} --script ${VT_SCRIPT}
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
  ck_test_command(${name} COMMAND ${CK_ROOT}/scripts/vm/run-vm.sh ${args}
    LABELS vm NATIVE_ONLY TIMEOUT ${ctest_timeout})
endfunction()
