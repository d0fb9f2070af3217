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

# oq_add_juce_library(NAME [DEFINITIONS ...])
# One static library holding every JUCE module the project uses. The modules
# are linked privately (their sources are compiled here only) and their
# include folder and definitions are handed on to the users. Compiled
# position-independent with hidden symbols, so that a plug-in bundle built on
# it exports only its entry points and two bundles in one DAW process never
# bind to each other's JUCE.
function(oq_add_juce_library name)
  cmake_parse_arguments(L "" "" "DEFINITIONS" ${ARGN})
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
    ${L_DEFINITIONS})
  target_include_directories(${name} SYSTEM INTERFACE ${JUCE_MODULES_DIR})
  target_compile_definitions(${name} INTERFACE
    $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
  # Third-party code: its warnings are not ours to fix.
  target_compile_options(${name} PRIVATE -w)
  set_target_properties(${name} PROPERTIES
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

  # Shared by every plug-in and JUCE-based test. It hosts no plug-ins; the
  # VST3 test host builds its own copy with hosting switched on.
  oq_add_juce_library(oq_juce)
endif()
