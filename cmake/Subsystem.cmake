# vq_subsystem(NAME [DEPS lib...] [TEST_DEPS lib...] [TEST_ENVIRONMENT VAR=value...])
#
# Fuzz targets: every .cpp file in the folder's fuzz/ subfolder is one target (named after the
# file) that defines LLVMFuzzerTestOneInput, linked like the tests; its corpus is the folder
# fuzz/corpus/<file name without .cpp>/. See vq_fuzz_target.
#
# One static library per subsystem folder: every .cpp/.c file directly in the folder. Headers are
# included by their path from the source root ("cardcomm/StatusWords.h"). When the folder has a
# tests/ subfolder, every .cpp file in it goes into one GoogleTest executable NAME_tests whose
# cases CTest runs, one process per test suite (cmake/TestGroups.cmake), each with the
# TEST_ENVIRONMENT variables set.
function(vq_subsystem name)
  cmake_parse_arguments(VQ "" "" "DEPS;TEST_DEPS;TEST_ENVIRONMENT" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${VQ_DEPS})
  else()
    # A subsystem that has only headers so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${VQ_DEPS})
  endif()
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(test_sources)
      add_executable(${name}_tests ${test_sources})
      set_target_properties(${name}_tests PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
      # Under the CI build type the test code itself is not optimised (GoogleTest's expansions
      # are most of the build's compile time); the libraries it exercises are.
      target_compile_options(${name}_tests PRIVATE $<$<CONFIG:CI>:-O0>)
      target_link_libraries(${name}_tests PRIVATE ${name} ${VQ_TEST_DEPS} test_support
                            GTest::gmock GTest::gtest_main)
      target_compile_definitions(${name}_tests PRIVATE
        VQ_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
        VQ_BINARY_DIR="${CMAKE_BINARY_DIR}")
      vq_test_groups(${name}_tests ENVIRONMENT ${VQ_TEST_ENVIRONMENT})
    endif()
  endif()
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
    file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
    foreach(source IN LISTS fuzz_sources)
      vq_fuzz_target(${source} ${name} ${VQ_TEST_DEPS})
    endforeach()
  endif()
endfunction()

# The replay main, compiled once for every fuzz target of the build.
function(vq_fuzz_replay_main)
  if(NOT TARGET vq_fuzz_replay_main)
    add_library(vq_fuzz_replay_main OBJECT ${CMAKE_SOURCE_DIR}/testsupport/FuzzReplayMain.cpp)
  endif()
endfunction()

# vq_fuzz_target(SOURCE LIBS...): with VQ_FUZZ a libFuzzer program; otherwise the same target
# over a replay main. Either way CTest replays the checked-in corpus once (no fuzzing in tests).
function(vq_fuzz_target source)
  get_filename_component(name ${source} NAME_WE)
  get_filename_component(folder ${source} DIRECTORY)
  set(corpus ${folder}/corpus/${name})
  if(NOT EXISTS ${corpus})
    message(FATAL_ERROR "fuzz target ${name} has no corpus folder ${corpus}")
  endif()
  if(VQ_FUZZ)
    add_executable(${name} ${source})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_test(NAME ${name}.corpus COMMAND ${name} -runs=0 ${corpus})
  else()
    vq_fuzz_replay_main()
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE vq_fuzz_replay_main)
    add_test(NAME ${name}.corpus COMMAND ${name} ${corpus})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_link_libraries(${name} PRIVATE ${ARGN} test_support GTest::gtest)
  set_tests_properties(${name}.corpus PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()

# vq_program(NAME SOURCES... [LIBS lib...]): a thin main over the subsystem libraries.
function(vq_program name)
  cmake_parse_arguments(VQ "" "" "LIBS" ${ARGN})
  add_executable(${name} ${VQ_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${VQ_LIBS})
endfunction()

# vq_link_simavr(TARGET): links simavr's AVR cores (Debian libsimavr-dev) into the target and
# defines VQ_HAVE_SIMAVR there, when simavr is installed.
function(vq_link_simavr target)
  find_path(SIMAVR_INCLUDE_DIR sim_avr.h PATH_SUFFIXES simavr)
  find_library(SIMAVR_LIBRARY NAMES libsimavr.a simavr)
  if(SIMAVR_INCLUDE_DIR AND SIMAVR_LIBRARY)
    target_include_directories(${target} SYSTEM PRIVATE ${SIMAVR_INCLUDE_DIR})
    target_link_libraries(${target} PRIVATE ${SIMAVR_LIBRARY})
    target_compile_definitions(${target} PRIVATE VQ_HAVE_SIMAVR)
  endif()
endfunction()
