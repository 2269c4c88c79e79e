# vq_test_groups(TARGET [TEST_PREFIX prefix] [WORKING_DIRECTORY dir] [SOURCES regex]
#                [ENVIRONMENT VAR=value...])
#
# Registers the GoogleTest cases of TARGET with CTest in groups: one CTest test runs every case of
# one test suite in one process (a suite of more than VQ_TEST_GROUP_SIZE cases runs in several
# parts, so that the parallel jobs stay balanced). Starting a sanitized test process costs more
# than most cases, so one process per case spent most of the suite's time on start-up.
#
# The groups are listed after each link by running the program with --gtest_list_tests (as
# gtest_discover_tests does), so a new case needs no change here. A group is named after its suite
# ("Suite", or "Suite.part2" for the second part of a large one); the output of a failing group
# names each case that ran and each that failed. tools/test adds up the cases of every group.
# Every group carries its program's name as its label: `ctest -L cardos_tests` runs one program.
#
# SOURCES registers only the cases defined in the source files whose path matches the regex
# (GoogleTest's JSON listing names each case's file): the same program can then run some of its
# cases once more, under another TEST_PREFIX and ENVIRONMENT, without being built twice.
set(VQ_TEST_GROUP_SIZE 20 CACHE STRING "Largest number of test cases run in one process")

set(_vq_test_groups_script ${CMAKE_CURRENT_LIST_DIR}/TestGroupsList.cmake)

function(vq_test_groups target)
  cmake_parse_arguments(VQ "" "TEST_PREFIX;WORKING_DIRECTORY;SOURCES" "ENVIRONMENT" ${ARGN})
  vq_unity_test_program(${target})
  if(NOT VQ_WORKING_DIRECTORY)
    set(VQ_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  string(REPLACE ";" "$<SEMICOLON>" environment "${VQ_ENVIRONMENT}")
  # One pair of files per registration (a program may be registered under several prefixes).
  set(suffix "")
  if(VQ_TEST_PREFIX)
    string(MAKE_C_IDENTIFIER "_${VQ_TEST_PREFIX}" suffix)
    string(REGEX REPLACE "_+$" "" suffix "${suffix}")
  endif()
  set(groups_file ${CMAKE_CURRENT_BINARY_DIR}/${target}${suffix}_groups.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}${suffix}_include.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS ${groups_file}
    COMMAND ${CMAKE_COMMAND}
            -D TEST_EXECUTABLE=$<TARGET_FILE:${target}>
            -D TEST_PREFIX=${VQ_TEST_PREFIX}
            -D TEST_LABEL=${target}
            -D TEST_WORKING_DIR=${VQ_WORKING_DIRECTORY}
            -D TEST_GROUP_SIZE=${VQ_TEST_GROUP_SIZE}
            "-DTEST_ENVIRONMENT=${environment}"
            "-DTEST_SOURCES=${VQ_SOURCES}"
            -D GROUPS_FILE=${groups_file}
            -P ${_vq_test_groups_script}
    VERBATIM)
  file(WRITE ${include_file}
    "if(EXISTS \"${groups_file}\")\n"
    "  include(\"${groups_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
