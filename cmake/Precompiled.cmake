# vq_precompile_headers(): with VQ_PCH, gives every target of the project with four sources or
# more that links GoogleTest itself (or through an interface library such as test_support_gui) a
# precompiled header of GoogleTest and GoogleMock, so that each of its sources no longer parses
# them (a third of a sanitized test source's compile). Called once after every folder is added,
# so that new test programs get theirs without a line of their own.
#
# Each target compiles its own header (its flags and definitions differ), which costs about as
# much as three sources save; hence the least number of sources. Qt headers are left out: the
# header grows to twice the size, and loading it cost the GUI sources more than parsing their
# own Qt includes. Sources keep their own includes: a build without VQ_PCH compiles the same
# files.
set(VQ_PCH_MIN_SOURCES 4)
set(VQ_PCH_GTEST <gtest/gtest.h>)
set(VQ_PCH_GMOCK <gmock/gmock.h>)

# The headers of each library: "library=variable naming the list".
set(VQ_PCH_BY_LINK GTest::gtest=VQ_PCH_GTEST GTest::gtest_main=VQ_PCH_GTEST GTest::gmock=VQ_PCH_GMOCK)

# The targets that `target` names among its links, and those named by the interface libraries
# among them (a link of a compiled library is that library's own, not part of this target's
# sources).
function(vq_direct_links target out_var)
  vq_declared_links(${target} direct)
  set(result)
  foreach(link IN LISTS direct)
    if(NOT TARGET ${link})
      continue()
    endif()
    get_target_property(alias ${link} ALIASED_TARGET)
    if(alias)
      set(link ${alias})
    endif()
    list(APPEND result ${link})
    get_target_property(link_type ${link} TYPE)
    if(link_type STREQUAL "INTERFACE_LIBRARY")
      vq_direct_links(${link} sub)
      list(APPEND result ${sub})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES result)
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()

# True when `name` (or the target it aliases) is in `links`.
function(vq_links_to links name out_var)
  set(found OFF)
  if(TARGET ${name})
    get_target_property(alias ${name} ALIASED_TARGET)
    if(alias)
      set(name ${alias})
    endif()
    if(name IN_LIST links)
      set(found ON)
    endif()
  endif()
  set(${out_var} ${found} PARENT_SCOPE)
endfunction()

function(vq_precompile_headers)
  if(NOT VQ_PCH)
    return()
  endif()
  vq_collect_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    # A header compiled for one or two sources costs more than it saves.
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    list(LENGTH sources count)
    if(count LESS VQ_PCH_MIN_SOURCES)
      continue()
    endif()
    vq_direct_links(${target} links)
    set(headers)
    foreach(pair IN LISTS VQ_PCH_BY_LINK)
      string(REPLACE "=" ";" pair "${pair}")
      list(GET pair 0 link)
      list(GET pair 1 list_name)
      vq_links_to("${links}" ${link} found)
      if(found)
        list(APPEND headers ${${list_name}})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES headers)
    if(headers)
      list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
      list(TRANSFORM headers APPEND ">")
      target_precompile_headers(${target} PRIVATE ${headers})
    endif()
  endforeach()
endfunction()
