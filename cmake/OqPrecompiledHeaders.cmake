# Precompiled headers shared by the test programs.
#
# Much of the time a test file takes to compile goes into parsing the headers
# it includes: JUCE's module headers take about 4 s of CPU per file,
# GoogleTest's and nlohmann's JSON 1 to 2 s each. GCC loads them precompiled
# instead, but only into a file compiled with the same position-independence
# and the same predefined macros (optimisation, sanitizers, NDEBUG, -pthread,
# -Wpedantic, the JUCE settings) as the precompiled header; extra macros and
# other options of the file's own do not matter to it, except symbol
# visibility, which declarations keep from the precompiled header without a
# word from GCC. So two headers are precompiled once per build tree, each in
# a target that compiles nothing else, and shared:
#
#   oq_pch_juce_tests  JUCE's module headers, GoogleTest and nlohmann's JSON,
#                      for the test programs that link oq_juce
#   oq_pch_tests       GoogleTest and nlohmann's JSON, for the others
#
# No test asks for them: once the whole tree is configured, every program
# under tests/ that links GoogleTest and the project's warnings (oq_warnings)
# with default visibility is given the one that fits, unless it has
# precompiled headers of its own, has C sources or sets the property
# OQ_NO_PRECOMPILED_HEADERS. Those programs compile with -pthread, as the
# precompiled headers do (some get it from pkg-config anyway; all of them are
# threaded). A file the shared header still does not fit stops the build
# (-Winvalid-pch with the project's -Werror) instead of quietly parsing
# everything again, and a test file that uses a header it does not include
# still compiles: -DOQ_PRECOMPILE_HEADERS=OFF shows it.
#
# The libraries that go into the plug-in bundles are left alone: a header
# precompiled into them would change their code (each file would carry the
# static objects of every JUCE header) and, with GCC 12, their warnings (see
# below). GCC only: the fuzz build uses clang.
include(OqTargets)

option(OQ_PRECOMPILE_HEADERS "Share precompiled JUCE, GoogleTest and JSON headers between the test programs" ON)

# GCC 12 reports -Warray-bounds, -Wstringop-overflow and -Wstringop-overread
# inside libstdc++'s std::string (operator+ on a temporary, inlined into the
# caller) once <string> comes precompiled: the family of false positives of
# the -Wrestrict one in OqWarnings.cmake, which the system-header rule hides
# while the header is parsed from source. Off in the test programs that share
# a precompiled header.
set(_oq_pch_user_options)
if(CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12 AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  set(_oq_pch_user_options -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
endif()

# A target that only compiles a precompiled header for programs: an object
# library of one empty file, compiled as the test programs' files are.
function(_oq_add_pch_donor name)
  cmake_parse_arguments(D "" "" "HEADERS;LIBS" ${ARGN})
  set(anchor ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${anchor} CONTENT "// Compiles ${name}'s precompiled header only.\n")
  add_library(${name} OBJECT ${anchor})
  target_link_libraries(${name} PRIVATE ${D_LIBS} oq_warnings)
  # Programs' files are compiled -fPIE (the default of Debian's GCC too).
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${name} PRIVATE -fPIE -pthread)
  target_precompile_headers(${name} PRIVATE ${D_HEADERS})
endfunction()

# The shared precompiled header that fits the test program `target`, or ""
# for none.
function(_oq_pch_for target out)
  set(${out} "" PARENT_SCOPE)
  get_target_property(type ${target} TYPE)
  get_target_property(opt_out ${target} OQ_NO_PRECOMPILED_HEADERS)
  get_target_property(own ${target} PRECOMPILE_HEADERS)
  get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
  get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
  get_target_property(inlines_hidden ${target} VISIBILITY_INLINES_HIDDEN)
  get_target_property(direct ${target} LINK_LIBRARIES)
  if(NOT type STREQUAL "EXECUTABLE" OR opt_out OR own OR reused OR visibility OR inlines_hidden
     OR NOT "oq_warnings" IN_LIST direct)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.c$")
      return()
    endif()
  endforeach()
  oq_link_closure(${target} closure)
  if(NOT "GTest::gtest" IN_LIST closure)
    return()
  endif()
  if(oq_juce IN_LIST closure)
    set(${out} oq_pch_juce_tests PARENT_SCOPE)
  else()
    set(${out} oq_pch_tests PARENT_SCOPE)
  endif()
endfunction()

function(_oq_share_precompiled_headers)
  oq_targets_below("${CMAKE_SOURCE_DIR}/tests" targets)
  foreach(target IN LISTS targets)
    _oq_pch_for(${target} donor)
    if(donor AND TARGET ${donor})
      target_precompile_headers(${target} REUSE_FROM ${donor})
      target_compile_options(${target} PRIVATE -pthread ${_oq_pch_user_options})
    endif()
  endforeach()
endfunction()

if(OQ_PRECOMPILE_HEADERS AND OQ_BUILD_TESTS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  find_package(nlohmann_json 3 REQUIRED)
  set(_oq_test_headers <gtest/gtest.h> <nlohmann/json.hpp> <algorithm> <atomic> <chrono> <functional> <map>
                       <memory> <mutex> <optional> <string> <thread> <vector>)
  _oq_add_pch_donor(oq_pch_tests HEADERS ${_oq_test_headers} LIBS GTest::gtest nlohmann_json::nlohmann_json)
  if(OQ_HAVE_JUCE)
    _oq_add_pch_donor(oq_pch_juce_tests
      HEADERS <juce_audio_processors/juce_audio_processors.h> <juce_audio_formats/juce_audio_formats.h>
              <juce_audio_devices/juce_audio_devices.h> ${_oq_test_headers}
      LIBS oq_juce GTest::gtest nlohmann_json::nlohmann_json)
  endif()
  cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _oq_share_precompiled_headers)
endif()
