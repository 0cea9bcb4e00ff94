# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# Run by cpack once every component is staged, before the packages are made:
# splits the debug symbols of each ELF file of a package <component> into the
# staged tree of <component>_dbgsym, below /usr/lib/debug/.build-id as gdb
# looks for them, and strips the file the way Debian strips its packages
# (shared objects to their dynamic symbols, programs to none). Expects
# CPACK_CK_OBJCOPY, CPACK_CK_STRIP, CPACK_CK_READELF and CPACK_CK_DEBUG_SPLIT
# (the components that get a -dbgsym package).
foreach(component IN LISTS CPACK_CK_DEBUG_SPLIT)
  set(tree ${CPACK_TEMPORARY_DIRECTORY}/${component})
  set(debug_tree ${CPACK_TEMPORARY_DIRECTORY}/${component}_dbgsym)
  file(GLOB_RECURSE files LIST_DIRECTORIES false ${tree}/*)
  foreach(file IN LISTS files)
    if(IS_SYMLINK ${file})
      continue()
    endif()
    file(READ ${file} magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46")
      continue()
    endif()
    execute_process(COMMAND ${CPACK_CK_READELF} -n ${file} OUTPUT_VARIABLE notes COMMAND_ERROR_IS_FATAL ANY)
    if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
      message(FATAL_ERROR "${file}: no build id, so no place for its debug symbols")
    endif()
    set(debug_file ${debug_tree}${CPACK_PACKAGING_INSTALL_PREFIX}/lib/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug)
    get_filename_component(debug_dir ${debug_file} DIRECTORY)
    file(MAKE_DIRECTORY ${debug_dir})
    execute_process(COMMAND ${CPACK_CK_OBJCOPY} --only-keep-debug --compress-debug-sections ${file} ${debug_file}
      COMMAND_ERROR_IS_FATAL ANY)
    file(CHMOD ${debug_file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    if(file MATCHES "\\.so(\\.[0-9]+)*$")
      set(how --strip-unneeded)
    else()
      set(how --strip-all)
    endif()
    execute_process(COMMAND ${CPACK_CK_STRIP} ${how} --remove-section=.comment --remove-section=.note ${file}
      COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${CPACK_CK_OBJCOPY} --add-gnu-debuglink=${debug_file} ${file} COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endforeach()
