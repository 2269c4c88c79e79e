# vq_unity_test_program(TARGET): builds the test program TARGET as a unity build when
# VQ_UNITY_TESTS is on: CMake compiles its sources in batches of VQ_UNITY_BATCH_SIZE, each batch
# one object that includes the sources one after the other, so that GoogleTest's, the standard
# library's and Qt's headers are parsed once per batch instead of once per file (they are most of
# a test file's compile time).
#
# The sources of one test program therefore share one scope. A name defined at file level (in an
# anonymous namespace, static, or a fixture class) must be unique among the sources of its
# program, and must not also be a name of a namespace that one of them opens with a
# using-directive (testsupport, the subsystem's own): a clash shows as a redefinition or an
# ambiguous call in a Unity/unity_N object, but two helpers of one name with other parameters
# would silently become overloads of each other, and a helper that shares its name with a function
# of such a namespace silently takes the calls of the files after it. Every test source keeps to
# that now (a clash between the sources of a program is found by compiling all of them as one
# unit); a source that cannot can be listed in VQ_UNITY_SEPARATE and is compiled alone.
option(VQ_UNITY_TESTS "Compile the sources of each test program in batches (unity build)" ON)
set(VQ_UNITY_BATCH_SIZE 8 CACHE STRING "Test sources compiled as one object in a unity build")

# Test sources compiled alone, by their path from the source root (none at present).
set(VQ_UNITY_SEPARATE)

function(vq_unity_test_program target)
  if(NOT VQ_UNITY_TESTS)
    return()
  endif()
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VQ_UNITY_BATCH_SIZE})
  # GCC takes an included source for a header and warns that a fixture class in its anonymous
  # namespace is the base of a test class outside it; each source is still compiled only once.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    if(NOT IS_ABSOLUTE ${source})
      set(source ${source_dir}/${source})
    endif()
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
    if(relative IN_LIST VQ_UNITY_SEPARATE)
      set_source_files_properties(${source} TARGET_DIRECTORY ${target}
                                  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
