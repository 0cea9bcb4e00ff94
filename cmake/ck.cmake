# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# Build helpers shared by every part of the tree.

set(CK_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
# pkg-config files locate the prefix from their own place, so an installed
# tree can be moved (or installed with --prefix) and still be found.
file(RELATIVE_PATH _ck_pc_up /x/${CMAKE_INSTALL_LIBDIR}/pkgconfig /x)
set(CK_PC_PREFIX "\${pcfiledir}/${_ck_pc_up}")

set(CK_NETNS_RUN ${CK_ROOT}/scripts/netns-run)

set(CK_WERROR_FLAG)
if(CK_WERROR)
  set(CK_WERROR_FLAG -Werror)
endif()

function(ck_apply_sanitizers)
  if(CK_SANITIZE STREQUAL "")
    return()
  endif()
  add_compile_options(-fsanitize=${CK_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${CK_SANITIZE})
endfunction()

# ck_apply_hardening(): what Debian's hardening=+all gives its packages, for
# every target of the tree: a stack protector, fortified C library calls
# where the build optimises (the checks need the optimiser's object sizes),
# relocations made read-only after binding them all at load, and PIE
# programs. A _FORTIFY_SOURCE level already in the flags (dpkg-buildflags
# gives one) stays; the sanitizers do that checking themselves.
function(ck_apply_hardening)
  if(NOT CK_HARDEN)
    return()
  endif()
  add_compile_options(-fstack-protector-strong)
  add_link_options(LINKER:-z,relro,-z,now)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" type)
  set(flags " ${CMAKE_C_FLAGS} ${CMAKE_C_FLAGS_${type}} ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${type}} ")
  if(CK_SANITIZE STREQUAL "" AND flags MATCHES " -O([1-9sgz]|fast)? " AND NOT flags MATCHES "_FORTIFY_SOURCE")
    add_compile_definitions(_FORTIFY_SOURCE=2)
  endif()
endfunction()

# Flags for code that ends up inside libcorekit/libbusline: no exceptions,
# no RTTI, nothing exported unless a public header says so.
function(ck_library_flags target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fvisibility-inlines-hidden>
    -fvisibility=hidden)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${CK_ROOT}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endfunction()

# ck_shared_library(<name> SOURCES ... [LINK ...])
# Builds lib<name>.so linked by the C driver (so no C++ runtime can sneak in)
# and <name>_internal, a static archive of the same objects for tests that
# need to reach hidden helpers.
function(ck_shared_library name)
  cmake_parse_arguments(SL "" "" "SOURCES;LINK" ${ARGN})
  add_library(${name}_obj OBJECT ${SL_SOURCES})
  ck_library_flags(${name}_obj)
  # Each function and object in a section of its own, so that the link
  # drops what no exported function reaches.
  target_compile_options(${name}_obj PRIVATE -ffunction-sections -fdata-sections)
  foreach(dep IN LISTS SL_LINK)
    target_include_directories(${name}_obj PRIVATE $<TARGET_PROPERTY:${dep},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()

  add_library(${name} SHARED $<TARGET_OBJECTS:${name}_obj>)
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${CK_ROOT}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  set_target_properties(${name} PROPERTIES
    LINKER_LANGUAGE C
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  target_link_options(${name} PRIVATE -static-libgcc -Wl,--as-needed -Wl,--gc-sections)
  if(CK_SANITIZE STREQUAL "")
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  if(CK_LIBC STREQUAL "musl")
    target_link_options(${name} PRIVATE -Wl,--version-script=${CK_ROOT}/cmake/start-files.map)
  endif()
  target_link_libraries(${name} PUBLIC ${SL_LINK} Threads::Threads)

  add_library(${name}_internal STATIC $<TARGET_OBJECTS:${name}_obj>)
  target_include_directories(${name}_internal PUBLIC ${CK_ROOT})
  set(internal_links)
  foreach(dep IN LISTS SL_LINK)
    if(TARGET ${dep}_internal)
      list(APPEND internal_links ${dep}_internal)
    else()
      list(APPEND internal_links ${dep})
    endif()
  endforeach()
  target_link_libraries(${name}_internal PUBLIC ${internal_links} Threads::Threads)
endfunction()

# ck_test_command(<name> COMMAND <exe-or-target> [args...]
#                 [NETNS] [USERNS] [DISK_FS] [NATIVE_ONLY] [LABELS ...] [TIMEOUT s] [WORKING_DIRECTORY d])
# NETNS runs the test in a private network namespace with only lo up.
# DISK_FS runs it in a fresh ext4 image of its own (scripts/diskfs-run), its
# working directory there, for tests of the page cache.
# USERNS runs it in a user namespace of its own, where it holds no
# capability over this machine (it cannot set the clock, even as root).
# Every test also gets the label in CK_TEST_AREA, which each tests/<area>
# directory sets for itself (ctest -L corekit runs one area).
# NATIVE_ONLY skips the test when cross-compiling (qemu-arm lacks what it needs).
function(ck_test_command name)
  cmake_parse_arguments(TC "NETNS;USERNS;DISK_FS;NATIVE_ONLY" "TIMEOUT;WORKING_DIRECTORY" "COMMAND;LABELS" ${ARGN})
  if(TC_NATIVE_ONLY AND CMAKE_CROSSCOMPILING)
    return()
  endif()
  list(GET TC_COMMAND 0 exe)
  list(REMOVE_AT TC_COMMAND 0)
  set(cmd)
  if(TC_NETNS)
    list(APPEND cmd ${CK_NETNS_RUN})
  endif()
  if(TC_USERNS)
    list(APPEND cmd unshare --user)
  endif()
  if(TC_DISK_FS)
    list(APPEND cmd ${CK_ROOT}/scripts/diskfs-run)
  endif()
  if(TARGET ${exe})
    get_target_property(type ${exe} TYPE)
    if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
      list(APPEND cmd ${CMAKE_CROSSCOMPILING_EMULATOR})
    endif()
    list(APPEND cmd $<TARGET_FILE:${exe}>)
  else()
    list(APPEND cmd ${exe})
  endif()
  list(APPEND cmd ${TC_COMMAND})
  if(NOT TC_WORKING_DIRECTORY)
    set(TC_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  add_test(NAME ${name} COMMAND ${cmd} WORKING_DIRECTORY ${TC_WORKING_DIRECTORY})
  if(NOT TC_TIMEOUT)
    set(TC_TIMEOUT 120)
  endif()
  set(labels ${CK_TEST_AREA} ${TC_LABELS})
  if(TC_NETNS)
    list(APPEND labels netns)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${TC_TIMEOUT} LABELS "${labels}")
endfunction()

# ck_gtest(<name> SOURCES ... [LIBS ...] [ARGS ...] plus the options of
# ck_test_command). One executable, one CTest entry running all its cases.
function(ck_gtest name)
  cmake_parse_arguments(GT "NETNS;DISK_FS;NATIVE_ONLY" "TIMEOUT" "SOURCES;LIBS;LABELS;ARGS" ${ARGN})
  if(GT_NATIVE_ONLY AND CMAKE_CROSSCOMPILING)
    return()
  endif()
  add_executable(${name} ${GT_SOURCES})
  target_link_libraries(${name} PRIVATE ${GT_LIBS} ck_testkit GTest::gtest_main Threads::Threads)
  if(NOT CK_CXX_RUNTIME)
    # Nothing to link it with: the target stays for the lines that refine
    # it, unbuilt and without a test.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  set(opts)
  foreach(flag NETNS DISK_FS)
    if(GT_${flag})
      list(APPEND opts ${flag})
    endif()
  endforeach()
  if(GT_TIMEOUT)
    list(APPEND opts TIMEOUT ${GT_TIMEOUT})
  endif()
  ck_test_command(${name} COMMAND ${name} ${GT_ARGS} LABELS ${GT_LABELS} ${opts})
endfunction()

# ck_check_program(<name> SOURCES ... [LIBS ...] [ARGS ...] plus the options
# of ck_test_command): a test program with a plain main() that exits 0 when
# every check passed. It needs no C++ runtime (C, or C++ on the C library
# alone, as the libraries are) and the C driver links it, so it runs in
# every build, the musl one too.
function(ck_check_program name)
  cmake_parse_arguments(CP "NETNS;USERNS;NATIVE_ONLY" "TIMEOUT" "SOURCES;LIBS;LABELS;ARGS" ${ARGN})
  if(CP_NATIVE_ONLY AND CMAKE_CROSSCOMPILING)
    return()
  endif()
  add_executable(${name} ${CP_SOURCES})
  target_link_libraries(${name} PRIVATE ${CP_LIBS} Threads::Threads)
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  # Built also where the GoogleTest programs beside it are not.
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE C EXCLUDE_FROM_ALL OFF)
  set(opts)
  foreach(flag NETNS USERNS)
    if(CP_${flag})
      list(APPEND opts ${flag})
    endif()
  endforeach()
  if(CP_TIMEOUT)
    list(APPEND opts TIMEOUT ${CP_TIMEOUT})
  endif()
  ck_test_command(${name} COMMAND ${name} ${CP_ARGS} LABELS ${CP_LABELS} ${opts})
endfunction()

# Test scripts that start the build's programs by their place in the build
# tree (BUILD_DIR/tools/buscli/buscli) are given CK_RUN_TREE as BUILD_DIR:
# the build tree itself in a native build; in a cross build a tree of
# scripts at the same places, each running its program under the emulator.
set(CK_RUN_TREE ${CMAKE_BINARY_DIR})
if(CMAKE_CROSSCOMPILING)
  set(CK_RUN_TREE ${CMAKE_BINARY_DIR}/run-tree)
endif()

# ck_run_tree_program(TARGET <target>) puts a target's program into
# CK_RUN_TREE; ck_run_tree_program(PATH <path> COMMAND <command>...) puts
# a command there in a cross build, for a program built elsewhere. Either
# gives the path that runs it in CK_RUN_PROGRAM.
function(ck_run_tree_program)
  cmake_parse_arguments(RT "" "TARGET;PATH" "COMMAND" ${ARGN})
  if(RT_TARGET)
    set(CK_RUN_PROGRAM $<TARGET_FILE:${RT_TARGET}> PARENT_SCOPE)
    if(NOT CMAKE_CROSSCOMPILING)
      return()
    endif()
    get_target_property(dir ${RT_TARGET} BINARY_DIR)
    file(RELATIVE_PATH RT_PATH ${CMAKE_BINARY_DIR} ${dir}/${RT_TARGET})
    set(RT_COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${RT_TARGET}>)
  endif()
  set(program ${CK_RUN_TREE}/${RT_PATH})
  set(CK_RUN_PROGRAM ${program} PARENT_SCOPE)
  # Several test directories may run the same program: one script.
  get_property(written GLOBAL PROPERTY CK_RUN_TREE_WRITTEN)
  if(program IN_LIST written)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY CK_RUN_TREE_WRITTEN ${program})
  list(JOIN RT_COMMAND " " command)
  file(GENERATE OUTPUT ${program} CONTENT "#!/bin/sh\nexec ${command} \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()
