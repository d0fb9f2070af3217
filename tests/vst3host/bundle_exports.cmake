cmake_minimum_required(VERSION 3.25)
# Fails unless the bundle's module exports the VST3 entry points and none of
# JUCE's or the project's own symbols (so that two bundles in one DAW process
# never bind to each other's code). Weak instantiations of standard-library
# templates are the compiler's and may stay.
#   -DNM=<nm> -DMODULE=<.so inside the bundle> [-DREQUIRED="sym;..."]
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
foreach(want GetPluginFactory ModuleEntry ModuleExit ${REQUIRED})
  if(NOT want IN_LIST names)
    message(FATAL_ERROR "${MODULE} does not export ${want}")
  endif()
endforeach()
foreach(name IN LISTS names)
  if(name MATCHES "^(juce|oq|Steinberg)::" OR name MATCHES "^(vtable|typeinfo)[^:]* for (juce|oq|Steinberg)::")
    message(FATAL_ERROR "${MODULE} exports ${name}")
  endif()
endforeach()
