# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# Run by cpack once the packages are made: the library packages refresh the
# dynamic loader's cache through dpkg's ldconfig trigger, so the postinst and
# postrm that cpack puts into every package with a library in /usr/lib (to
# call ldconfig itself) are taken out again. Expects CPACK_CK_NO_SCRIPTS (the
# package names).
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${deb} NAME)
  string(REGEX REPLACE "_.*" "" package ${name})
  if(NOT package IN_LIST CPACK_CK_NO_SCRIPTS)
    continue()
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -b ${tree} ${deb}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
