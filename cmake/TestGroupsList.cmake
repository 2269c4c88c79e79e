# Run by vq_test_groups after a test program is linked: lists its cases and writes the CTest file
# that registers one test per suite (or per part of a large suite).
#
# Input variables: TEST_EXECUTABLE, TEST_PREFIX, TEST_WORKING_DIR, TEST_GROUP_SIZE, GROUPS_FILE, TEST_LABEL (the label of every group),
# TEST_ENVIRONMENT (VAR=value items that each test runs with), TEST_SOURCES (when set, a regex:
# only the cases defined in the source files whose path matches it).
cmake_policy(VERSION 3.25)

execute_process(COMMAND ${TEST_EXECUTABLE} --gtest_list_tests
                WORKING_DIRECTORY ${TEST_WORKING_DIR}
                TIMEOUT 60
                RESULT_VARIABLE result
                OUTPUT_VARIABLE listing
                ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  file(REMOVE ${GROUPS_FILE})
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${listing}${errors}")
endif()

# The cases of the chosen source files, "Suite.Case" each, from the JSON listing (which names
# each case's file; the text listing below does not).
if(TEST_SOURCES)
  set(json_file ${GROUPS_FILE}.json)
  execute_process(COMMAND ${TEST_EXECUTABLE} --gtest_list_tests --gtest_output=json:${json_file}
                  WORKING_DIRECTORY ${TEST_WORKING_DIR}
                  TIMEOUT 60
                  RESULT_VARIABLE result
                  OUTPUT_QUIET
                  ERROR_VARIABLE errors)
  if(NOT result EQUAL 0 OR NOT EXISTS ${json_file})
    file(REMOVE ${GROUPS_FILE})
    message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} as JSON failed (${result}):\n${errors}")
  endif()
  file(READ ${json_file} json)
  file(REMOVE ${json_file})
  set(chosen)
  string(JSON suite_count LENGTH "${json}" testsuites)
  set(index 0)
  while(index LESS suite_count)
    string(JSON suite_json GET "${json}" testsuites ${index})
    string(JSON suite_name GET "${suite_json}" name)
    string(JSON case_count LENGTH "${suite_json}" testsuite)
    set(case_index 0)
    while(case_index LESS case_count)
      string(JSON case_name GET "${suite_json}" testsuite ${case_index} name)
      string(JSON case_file GET "${suite_json}" testsuite ${case_index} file)
      if(case_file MATCHES "${TEST_SOURCES}")
        list(APPEND chosen "${suite_name}.${case_name}")
      endif()
      math(EXPR case_index "${case_index} + 1")
    endwhile()
    math(EXPR index "${index} + 1")
  endwhile()
  if(NOT chosen)
    file(REMOVE ${GROUPS_FILE})
    message(FATAL_ERROR "${TEST_EXECUTABLE} has no case in a source file that matches ${TEST_SOURCES}")
  endif()
endif()

# The listing: a suite line "Suite." (with "  # TypeParam = ..." for typed suites), then one line
# per case, indented by two spaces ("  Case" or "  Case/0  # GetParam() = ...").
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*$" "" line "${line}")
  if(line STREQUAL "")
    continue()
  endif()
  if(line MATCHES "^  ([^ ]+)$")
    set(name "${CMAKE_MATCH_1}")
    # Disabled cases are listed but never run; a disabled suite's cases likewise.
    if(name MATCHES "^DISABLED_" OR suite MATCHES "(^|/)DISABLED_")
      continue()
    endif()
    if(TEST_SOURCES AND NOT "${suite}.${name}" IN_LIST chosen)
      continue()
    endif()
    list(APPEND cases_${suite} "${name}")
  elseif(line MATCHES "^([^ ]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(cases_${suite})
  endif()
  # Other lines ("Running main() from ...") are not part of the listing.
endforeach()

set(environment "")
if(TEST_ENVIRONMENT)
  set(environment " ENVIRONMENT [==[${TEST_ENVIRONMENT}]==]")
endif()
set(script "")
foreach(suite IN LISTS suites)
  list(LENGTH cases_${suite} count)
  if(count EQUAL 0)
    continue()
  endif()
  set(name "${TEST_PREFIX}${suite}")
  if(count LESS_EQUAL TEST_GROUP_SIZE AND TEST_SOURCES)
    # A suite may have cases in other files too: each chosen case by its name.
    list(TRANSFORM cases_${suite} PREPEND "${suite}." OUTPUT_VARIABLE filters)
    string(JOIN ":" filters ${filters})
    set(names "${name}")
  elseif(count LESS_EQUAL TEST_GROUP_SIZE)
    set(filters "${suite}.*")
    set(names "${name}")
  else()
    # Parts of nearly equal size, each case named in its part's filter.
    math(EXPR parts "(${count} + ${TEST_GROUP_SIZE} - 1) / ${TEST_GROUP_SIZE}")
    math(EXPR last "${parts} - 1")
    set(filters)
    set(names)
    foreach(part RANGE ${last})
      set(filter "")
      set(index ${part})
      while(index LESS count)
        list(GET cases_${suite} ${index} case)
        string(APPEND filter "${suite}.${case}:")
        math(EXPR index "${index} + ${parts}")
      endwhile()
      math(EXPR number "${part} + 1")
      list(APPEND filters "${filter}")
      list(APPEND names "${name}.part${number}")
    endforeach()
  endif()
  foreach(filter name IN ZIP_LISTS filters names)
    string(APPEND script
      "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${TEST_LABEL}]==] WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]${environment})\n")
  endforeach()
endforeach()
file(WRITE ${GROUPS_FILE} "${script}")
