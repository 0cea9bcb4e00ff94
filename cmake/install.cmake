# Installation of the libraries as a service developer consumes them: the
# shared library (component runtime), its headers, pkg-config file and CMake
# package with the imported target <name>::<name> (component dev).
include(CMakePackageConfigHelpers)
set(CK_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake)

# ck_install_library(<name> [DEPENDS <package>...])
function(ck_install_library name)
  cmake_parse_arguments(IL "" "" "DEPENDS" ${ARGN})
  install(TARGETS ${name} EXPORT ${name}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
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

  configure_file(${CK_ROOT}/cmake/${name}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endfunction()

# ck_install_tool(<target>...): command-line tools (component tools).
function(ck_install_tool)
  install(TARGETS ${ARGN} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endfunction()
