# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# Installation of the libraries as a service developer consumes them: the
# shared library (component <name>, a package of its own), its headers, pkg-config file and CMake
# package with the imported target <name>::<name> (component dev).
#
# Installed programs and libraries find the libraries beside them through a
# run path relative to themselves ($ORIGIN/../lib for a program), so a tree
# installed with --prefix anywhere runs without LD_LIBRARY_PATH. Under /usr
# (the Debian packages, debian/) the run path is dropped: the dynamic loader's cache
# finds them there, and Debian's policy forbids a run path into /usr/lib.
include(CMakePackageConfigHelpers)
set(CK_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake)
file(RELATIVE_PATH _ck_bin_to_lib /x/${CMAKE_INSTALL_BINDIR} /x/${CMAKE_INSTALL_LIBDIR})
set(CK_TOOL_RPATH "$ORIGIN/${_ck_bin_to_lib}")
set(CK_LIBRARY_RPATH "$ORIGIN")

# _ck_drop_rpath_under_usr(<installed file below the prefix> <component>)
function(_ck_drop_rpath_under_usr file component)
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}\")
    endif()" COMPONENT ${component})
endfunction()

# ck_install_library(<name> [DEPENDS <package>...])
function(ck_install_library name)
  cmake_parse_arguments(IL "" "" "DEPENDS" ${ARGN})
  set_target_properties(${name} PROPERTIES INSTALL_RPATH "${CK_LIBRARY_RPATH}")
  install(TARGETS ${name} EXPORT ${name}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${name} NAMELINK_COMPONENT dev)
  _ck_drop_rpath_under_usr(${CMAKE_INSTALL_LIBDIR}/lib${name}.so.${PROJECT_VERSION} ${name})
  set(dest ${CK_CMAKE_PACKAGE_DIR}/${name})
  install(EXPORT ${name}Targets NAMESPACE ${name}:: DESTINATION ${dest} COMPONENT dev)

  set(CK_PACKAGE_NAME ${name})
  set(CK_PACKAGE_DEPENDS ${IL_DEPENDS})
  configure_package_config_file(${CK_ROOT}/cmake/package-config.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake INSTALL_DESTINATION ${dest})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake DESTINATION ${dest} COMPONENT dev)

  # The pkg-config file finds the prefix from its own place, so a tree
  # installed anywhere can be moved; under /usr it names /usr, so that
  # pkg-config sees the system's own directories and prints no -I or -L.
  configure_file(${CK_ROOT}/cmake/${name}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc @ONLY)
  set(CK_PC_PREFIX /usr)
  configure_file(${CK_ROOT}/cmake/${name}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/usr/${name}.pc @ONLY)
  install(CODE "
    set(_ck_pc \"${CMAKE_CURRENT_BINARY_DIR}/${name}.pc\")
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(_ck_pc \"${CMAKE_CURRENT_BINARY_DIR}/usr/${name}.pc\")
    endif()
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\" TYPE FILE FILES \${_ck_pc})"
    COMPONENT dev)
endfunction()

# ck_install_tool(<target>...): command-line tools (component tools), each
# with its manual page tools/<target>/<target>.1 and bash completion
# tools/<target>/<target>.bash-completion where the tool has them.
function(ck_install_tool)
  foreach(tool IN LISTS ARGN)
    set_target_properties(${tool} PROPERTIES INSTALL_RPATH "${CK_TOOL_RPATH}")
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
    _ck_drop_rpath_under_usr(${CMAKE_INSTALL_BINDIR}/${tool} tools)
    set(dir ${CK_ROOT}/tools/${tool})
    # A page or completion added later is picked up at the next configure.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${dir})
    if(EXISTS ${dir}/${tool}.1)
      # Compressed as Debian ships manual pages (-9, no name or time inside).
      set(page ${CMAKE_BINARY_DIR}/man/${tool}.1.gz)
      add_custom_command(OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
        COMMAND gzip -9nc ${dir}/${tool}.1 > ${page}
        DEPENDS ${dir}/${tool}.1 VERBATIM)
      add_custom_target(${tool}_manpage ALL DEPENDS ${page})
      install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
    endif()
    if(EXISTS ${dir}/${tool}.bash-completion)
      install(FILES ${dir}/${tool}.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME ${tool} COMPONENT tools)
    endif()
  endforeach()
endfunction()

# The motor module's control interface, for programs that drive
# "/dev/x-motor" and "/dev/y-motor".
install(FILES ${CK_ROOT}/gimbal/uapi/gimbal.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/gimbal/uapi COMPONENT dev)

# Service descriptions (the JSON files buscli reads to call a service by
# name and to show its messages by field) go to share/busline/services, and
# the bus's Wireshark dissector, written from them at build time, beside
# them as share/busline/busline.lua. In the build tree they are staged
# where buscli looks beside itself (tools/share/busline/services, as
# share/busline/services lies from bin), so the tree's buscli knows them.
file(RELATIVE_PATH CK_SERVICES_RELATIVE /x/${CMAKE_INSTALL_BINDIR} /x/${CMAKE_INSTALL_DATADIR}/busline/services)
get_filename_component(CK_SERVICES_STAGE ${CMAKE_BINARY_DIR}/tools/buscli/${CK_SERVICES_RELATIVE} ABSOLUTE)
set(CK_SERVICES_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/busline/services)

# ck_service_description(<file.json>): installs a service's description
# and stages it in the build tree.
function(ck_service_description file)
  get_filename_component(path ${file} ABSOLUTE)
  get_filename_component(name ${file} NAME)
  configure_file(${path} ${CK_SERVICES_STAGE}/${name} COPYONLY)
  install(FILES ${path} DESTINATION ${CK_SERVICES_INSTALL_DIR} COMPONENT tools)
  set_property(GLOBAL APPEND PROPERTY CK_SERVICE_DESCRIPTIONS ${path})
endfunction()
