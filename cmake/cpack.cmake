# Debian packages of the platform, for the build's own architecture (amd64
# natively, armel with cmake/armel.cmake): `cpack` in the build tree.
#   libcamplatform0     libcorekit.so.0 and libbusline.so.0
#   libcamplatform-dev  headers, pkg-config files, CMake packages
#   camplatform-tools   the command-line tools
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armel)
else()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME camplatform)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Camera platform team <platform@camera.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Device-side platform of the pan/tilt camera")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libcamplatform0)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6 (>= 2.28)")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libcamplatform-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libcamplatform0 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME camplatform-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libcamplatform0 (= ${PROJECT_VERSION}), libc6 (>= 2.28)")
include(CPack)
