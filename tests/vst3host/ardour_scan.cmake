# Runs Ardour's VST3 scanner on one bundle, the way the DAW indexes it, in a
# throwaway home folder, and checks the cache entry it writes.
#   -DSCANNER=<ardour-vst3-scanner> -DBUNDLE=<.vst3> -DHOME_DIR=<folder> -DEXPECT="attr=value;..."
# With OQ_VST3_DIR in the environment, the bundle of the same name there.
if(DEFINED ENV{OQ_VST3_DIR} AND NOT "$ENV{OQ_VST3_DIR}" STREQUAL "")
  get_filename_component(name "${BUNDLE}" NAME)
  set(BUNDLE "$ENV{OQ_VST3_DIR}/${name}")
endif()
file(REMOVE_RECURSE "${HOME_DIR}")
file(MAKE_DIRECTORY "${HOME_DIR}")
get_filename_component(libdir "${SCANNER}" DIRECTORY)
set(ENV{HOME} "${HOME_DIR}")
set(ENV{XDG_CACHE_HOME} "${HOME_DIR}/.cache")
set(ENV{LD_LIBRARY_PATH} "${libdir}")
execute_process(COMMAND "${SCANNER}" -f -v "${BUNDLE}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "scanner failed (${rc}):\n${out}\n${err}")
endif()
set(all "${out}${err}")
foreach(want IN LISTS EXPECT)
  string(FIND "${all}" "${want}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "scanner output lacks ${want}:\n${all}")
  endif()
endforeach()
message(STATUS "scanner listed ${BUNDLE}")
