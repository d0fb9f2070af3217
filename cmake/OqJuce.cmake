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
