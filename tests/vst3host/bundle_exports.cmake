cmake_minimum_required(VERSION 3.25)
# Fails unless the bundle's module exports the VST3 entry points and none of
# JUCE's or the project's own symbols (so that two bundles in one DAW process
# never bind to each other's code). Weak instantiations of standard-library
# templates are the compiler's and may stay.
#   -DNM=<nm> -DMODULE=<.so inside the bundle> [-DREQUIRED="sym;..."]
#   [-DHEADER=<oq_engine.h>]: the module also exports the header's functions
#   [-DEXACT=ON]: and nothing else at all.
#   [-DREADELF=<readelf>]: and the module binds its own calls to its own
#   definitions (linked with -Bsymbolic).
# With OQ_VST3_DIR in the environment, the module of the bundle of the same
# name there (<name>.vst3/Contents/x86_64-linux/<name>.so).
if(DEFINED ENV{OQ_VST3_DIR} AND NOT "$ENV{OQ_VST3_DIR}" STREQUAL "")
  get_filename_component(file "${MODULE}" NAME)
  get_filename_component(name "${MODULE}" NAME_WE)
  set(MODULE "$ENV{OQ_VST3_DIR}/${name}.vst3/Contents/x86_64-linux/${file}")
endif()
execute_process(COMMAND "${NM}" -D -C --defined-only "${MODULE}"
  OUTPUT_VARIABLE table RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}: ${err}")
endif()
string(REPLACE "\n" ";" lines "${table}")
set(names)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    list(APPEND names "${CMAKE_MATCH_1}")
  endif()
endforeach()
set(wanted GetPluginFactory ModuleEntry ModuleExit ${REQUIRED})
if(HEADER)
  include(${CMAKE_CURRENT_LIST_DIR}/../support/declared_functions.cmake)
  oq_declared_functions("${HEADER}" declared)
  list(APPEND wanted ${declared})
endif()
if(EXACT)
  foreach(name IN LISTS names)
    if(NOT name IN_LIST wanted)
      message(FATAL_ERROR "${MODULE} exports ${name}, which it should not")
    endif()
  endforeach()
  list(LENGTH wanted wantedCount)
  message(STATUS "${MODULE}: exactly ${wantedCount} symbols are exported")
endif()
foreach(want IN LISTS wanted)
  if(NOT want IN_LIST names)
    message(FATAL_ERROR "${MODULE} does not export ${want}")
  endif()
endforeach()
foreach(name IN LISTS names)
  if(name MATCHES "^(juce|oq|Steinberg)::" OR name MATCHES "^(vtable|typeinfo)[^:]* for (juce|oq|Steinberg)::")
    message(FATAL_ERROR "${MODULE} exports ${name}")
  endif()
endforeach()
if(READELF)
  execute_process(COMMAND "${READELF}" -d "${MODULE}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT dynamic MATCHES "\\(SYMBOLIC\\)|FLAGS[^\n]*SYMBOLIC")
    message(FATAL_ERROR "${MODULE} is not linked with -Bsymbolic")
  endif()
endif()
