# Out-of-tree kernel modules, built with Kbuild against a kernel build tree.
#
# ck_kernel_module(<name> DIR <dir with a Kbuild file> [EXTRA <files> ...])
# copies DIR and the EXTRA files into one flat build directory (Kbuild wants
# every object below M=) and builds <name>.ko there. The module file's path is
# left in the target property KO_FILE of kmod_<name>. Kbuild files see the
# source tree's root as $(CK_SOURCE_ROOT), for headers included by path.

set(CK_KERNEL_DIR "" CACHE PATH "Kernel build tree for the modules (default: newest /usr/src/linux-headers-*-amd64)")
if(NOT CK_KERNEL_DIR)
  file(GLOB _ck_kdirs /usr/src/linux-headers-*-amd64)
  if(_ck_kdirs)
    list(SORT _ck_kdirs COMPARE NATURAL)
    list(GET _ck_kdirs -1 _ck_kdir)
    set(CK_KERNEL_DIR ${_ck_kdir} CACHE PATH "" FORCE)
  endif()
endif()

set(CK_KMOD_ENABLED OFF)
if(CK_BUILD_KMOD AND NOT CMAKE_CROSSCOMPILING AND CK_SANITIZE STREQUAL "" AND EXISTS "${CK_KERNEL_DIR}/Makefile")
  set(CK_KMOD_ENABLED ON)
  # The kernel version of that tree, for the VM rig.
  string(REGEX REPLACE ".*/linux-headers-" "" CK_KERNEL_RELEASE "${CK_KERNEL_DIR}")
endif()

function(ck_kernel_module name)
  if(NOT CK_KMOD_ENABLED)
    return()
  endif()
  cmake_parse_arguments(KM "" "DIR" "EXTRA" ${ARGN})
  file(GLOB_RECURSE km_sources CONFIGURE_DEPENDS ${KM_DIR}/*)
  set(out ${CMAKE_BINARY_DIR}/kmod/${name})
  set(ko ${out}/${name}.ko)
  # A module without EXTRA files must not run "copy" with a destination only.
  set(copy_extra)
  if(KM_EXTRA)
    set(copy_extra COMMAND ${CMAKE_COMMAND} -E copy ${KM_EXTRA} ${out})
  endif()
  get_filename_component(source_root ${CK_ROOT} ABSOLUTE)
  add_custom_command(
    OUTPUT ${ko}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${KM_DIR} ${out}
    ${copy_extra}
    COMMAND make -s -C ${CK_KERNEL_DIR} M=${out} CK_SOURCE_ROOT=${source_root} modules
    DEPENDS ${km_sources} ${KM_EXTRA}
    COMMENT "Building kernel module ${name}"
    VERBATIM)
  add_custom_target(kmod_${name} ALL DEPENDS ${ko})
  set_target_properties(kmod_${name} PROPERTIES KO_FILE ${ko})
endfunction()
