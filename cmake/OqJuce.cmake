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

if(OQ_HAVE_JUCE)
  find_package(PkgConfig REQUIRED)
  # Debian's JUCE uses the system codecs and image libraries instead of its
  # bundled copies, and curl for HTTP; they are linked here once.
  pkg_check_modules(OQ_JUCE_SYSLIBS REQUIRED IMPORTED_TARGET
    libcurl flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib)

  # One static library holds every JUCE module the project uses, so the
  # modules compile once for all plug-ins and JUCE-based tests. The modules
  # are linked privately (their sources are compiled here only) and their
  # include folder and definitions are handed on to the users.
  add_library(oq_juce STATIC)
  target_link_libraries(oq_juce
    PRIVATE
      juce::juce_core juce::juce_events juce::juce_data_structures
      juce::juce_audio_basics juce::juce_audio_formats juce::juce_audio_processors
      juce::juce_audio_devices juce::juce_audio_utils
      juce::juce_graphics juce::juce_gui_basics juce::juce_gui_extra
    PUBLIC
      PkgConfig::OQ_JUCE_SYSLIBS)
  target_compile_definitions(oq_juce PUBLIC
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_WEB_BROWSER=0
    JUCE_STANDALONE_APPLICATION=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_MODAL_LOOPS_PERMITTED=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1)
  target_include_directories(oq_juce SYSTEM INTERFACE ${JUCE_MODULES_DIR})
  target_compile_definitions(oq_juce INTERFACE
    $<TARGET_PROPERTY:oq_juce,COMPILE_DEFINITIONS>)
  # Third-party code: its warnings are not ours to fix.
  target_compile_options(oq_juce PRIVATE -w)
  set_target_properties(oq_juce PROPERTIES JUCE_NEEDS_CURL TRUE)
endif()
