# Finds Debian's JUCE (7.0.5) and, when it is there, builds the JUCE-based
# parts of the project. Without it, the engine and its tests still build.
set(OQ_HAVE_JUCE OFF)
if(OQ_WITH_JUCE)
  find_package(JUCE CONFIG QUIET)
  if(JUCE_FOUND)
    set(OQ_HAVE_JUCE ON)
    message(STATUS "JUCE ${JUCE_VERSION} found: building the JUCE-based targets")
  else()
    message(STATUS "JUCE not found: building the engine only")
  endif()
endif()

# oq_juce, the one JUCE library of a build tree: every JUCE module the
# project uses, compiled once and linked by the plug-ins, the JUCE-based
# libraries and test programs and the VST3 test host alike. The modules are
# linked privately (their sources are compiled here only) and their include
# folder and definitions are handed on to the users. Compiled
# position-independent with hidden symbols, so that a plug-in bundle built on
# it exports only its entry points and two bundles in one DAW process never
# bind to each other's JUCE.
#
# VST3 hosting is on: the test host needs it, and JUCE's VST3 wrapper then
# takes the SDK's definitions from this library instead of compiling its own.
# A plug-in never creates a hosting format, so it only carries that code;
# the bundles' export checks show that nothing of it is visible.
function(_oq_add_juce_library name)
  add_library(${name} STATIC)
  target_link_libraries(${name}
    PRIVATE
      juce::juce_core juce::juce_events juce::juce_data_structures
      juce::juce_audio_basics juce::juce_audio_formats juce::juce_audio_processors
      juce::juce_audio_devices juce::juce_audio_utils
      juce::juce_graphics juce::juce_gui_basics juce::juce_gui_extra
    PUBLIC
      PkgConfig::OQ_JUCE_SYSLIBS)
  target_compile_definitions(${name} PUBLIC
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    # JUCE's Linux web view runs GTK in a fork of the host's process; the
    # windows use a helper process of their own instead (src/webview).
    JUCE_WEB_BROWSER=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_MODAL_LOOPS_PERMITTED=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_PLUGINHOST_VST3=1)
  target_include_directories(${name} SYSTEM INTERFACE ${JUCE_MODULES_DIR})
  target_compile_definitions(${name} INTERFACE
    $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
  # Third-party code: its warnings are not ours to fix.
  target_compile_options(${name} PRIVATE -w)
  # Each module source is already the whole module, written to be compiled
  # on its own.
  set_target_properties(${name} PROPERTIES
    UNITY_BUILD OFF
    JUCE_NEEDS_CURL TRUE
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

if(OQ_HAVE_JUCE)
  find_package(PkgConfig REQUIRED)
  # Debian's JUCE uses the system codecs and image libraries instead of its
  # bundled copies, and curl for HTTP; they are linked here once.
  pkg_check_modules(OQ_JUCE_SYSLIBS REQUIRED IMPORTED_TARGET GLOBAL
    libcurl flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib)

  _oq_add_juce_library(oq_juce)
endif()

# oq_juce_module_options(MODULES <module>... OPTIONS <option>...)
# Compile options for some of oq_juce's modules alone, after the library's
# own. A sanitizer or fuzzing tree runs only part of JUCE (a state restore
# never draws a window), and compiling the modules it never runs at -O0
# without coverage takes a quarter of the time: JUCE's GUI under clang with
# AddressSanitizer and fuzzer coverage takes minutes at -O1. Sanitizer
# instrumentation stays as the tree has it, so that no inline function of a
# shared header comes into the program uninstrumented from these modules.
function(oq_juce_module_options)
  cmake_parse_arguments(ARG "" "" "MODULES;OPTIONS" ${ARGN})
  if(NOT TARGET oq_juce)
    return()
  endif()
  foreach(module IN LISTS ARG_MODULES)
    set(source "${JUCE_MODULES_DIR}/${module}/${module}.cpp")
    if(NOT EXISTS "${source}")
      message(FATAL_ERROR "oq_juce_module_options: no module ${module} (${source})")
    endif()
    set_property(SOURCE "${source}" DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY COMPILE_OPTIONS ${ARG_OPTIONS})
  endforeach()
endfunction()

# The modules no sanitizer or fuzz test runs: windows, drawing and the
# audio-device player utilities.
set(OQ_JUCE_UNEXERCISED_MODULES juce_graphics juce_gui_basics juce_gui_extra juce_audio_utils)

include(OqTargets)

# Linking a JUCE module target (juce::juce_core, ...) compiles that module's
# sources into the target that links it: a second copy of JUCE, minutes of
# build time and, in one process beside oq_juce, two definitions of every
# JUCE class. So once the whole tree is configured, every target is checked:
# only oq_juce links the modules; the others link oq_juce (or a library that
# does). JUCE's own plug-in wrapper parts and the VST3 headers are not
# modules and stay allowed.
function(_oq_check_one_juce)
  oq_targets_below("${CMAKE_SOURCE_DIR}" targets)
  set(offenders)
  foreach(target IN LISTS targets)
    # JUCE's own module targets link each other.
    if(target STREQUAL "oq_juce" OR target MATCHES "^juce_")
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    set(libs)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(libs ${target} LINK_LIBRARIES)
    endif()
    get_target_property(interface_libs ${target} INTERFACE_LINK_LIBRARIES)
    foreach(lib IN LISTS libs interface_libs)
      if(lib MATCHES "^juce::juce_" AND NOT lib MATCHES "^juce::juce_(vst3_headers|audio_plugin_client_.*|recommended_.*)$")
        list(APPEND offenders "${target} (${lib})")
      endif()
    endforeach()
  endforeach()
  if(offenders)
    list(JOIN offenders "\n  " text)
    message(FATAL_ERROR "These targets link JUCE modules, which compiles JUCE again; link oq_juce instead:\n  ${text}")
  endif()
endfunction()

if(OQ_HAVE_JUCE)
  cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _oq_check_one_juce)
endif()

# The thread-sanitizer tree runs the processors, their threads and a fake
# audio device, never a window.
if(OQ_TSAN)
  oq_juce_module_options(MODULES ${OQ_JUCE_UNEXERCISED_MODULES} OPTIONS -O0)
endif()
