# oq_add_plugin(TARGET PRODUCT_NAME <name> PLUGIN_NAME <name> PLUGIN_CODE <4cc>
#               VST3_CATEGORIES <cat>... [IS_SYNTH] [NEEDS_MIDI_INPUT]
#               [WANTS_KEYBOARD_FOCUS] [AU [AU_EXPORT_PREFIX <prefix>]])
#
# A plug-in of the project on the shared JUCE library: vendor, version and
# manufacturer code are the project's; VST3 everywhere (and the Audio Unit on
# Apple when AU is given). After each build the bundle is copied into
# <build>/vst3/, where the VST3 test host and a DAW's search path find it;
# OQ_VST3_DIR holds that folder and the target property OQ_VST3_BUNDLE the
# bundle's path there.
set(OQ_VST3_DIR "${CMAKE_BINARY_DIR}/vst3")

function(oq_add_plugin target)
  cmake_parse_arguments(P "IS_SYNTH;NEEDS_MIDI_INPUT;WANTS_KEYBOARD_FOCUS;AU" "PRODUCT_NAME;PLUGIN_NAME;PLUGIN_CODE;AU_EXPORT_PREFIX"
    "VST3_CATEGORIES" ${ARGN})
  set(formats VST3)
  if(P_AU AND APPLE)
    list(APPEND formats AU)
  endif()
  if(P_IS_SYNTH)
    set(synth TRUE)
  else()
    set(synth FALSE)
  endif()
  if(P_NEEDS_MIDI_INPUT)
    set(midi_in TRUE)
  else()
    set(midi_in FALSE)
  endif()

  # The window takes key presses (the instrument's keyboard strip and search
  # field); otherwise they stay with the DAW.
  if(P_WANTS_KEYBOARD_FOCUS)
    set(keyboard_focus TRUE)
  else()
    set(keyboard_focus FALSE)
  endif()

  set(au_args)
  if(P_AU_EXPORT_PREFIX)
    # The Audio Unit factory is exported as <prefix>Factory.
    set(au_args AU_EXPORT_PREFIX ${P_AU_EXPORT_PREFIX})
  endif()

  juce_add_plugin(${target}
    PRODUCT_NAME "${P_PRODUCT_NAME}"
    PLUGIN_NAME "${P_PLUGIN_NAME}"
    COMPANY_NAME "Orquilo"
    VERSION ${PROJECT_VERSION}
    PLUGIN_MANUFACTURER_CODE Orqo
    PLUGIN_CODE ${P_PLUGIN_CODE}
    FORMATS ${formats}
    VST3_CATEGORIES ${P_VST3_CATEGORIES}
    IS_SYNTH ${synth}
    NEEDS_MIDI_INPUT ${midi_in}
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS ${keyboard_focus}
    COPY_PLUGIN_AFTER_BUILD TRUE
    VST3_COPY_DIR "${OQ_VST3_DIR}"
    ${au_args})

  # Debian ships no VST2 headers; the shared library brings the JUCE modules,
  # the wrapper only its format's sources.
  target_link_libraries(${target} PRIVATE oq_juce juce::juce_vst3_headers)
  # JUCE's wrapper sources (one per format) are written to be compiled one
  # by one; the plug-in's own entry point is one file anyway.
  foreach(part ${target} ${target}_VST3 ${target}_AU)
    if(TARGET ${part})
      set_target_properties(${part} PROPERTIES UNITY_BUILD OFF)
    endif()
  endforeach()
  target_compile_definitions(${target} PUBLIC JUCE_VST3_CAN_REPLACE_VST2=0)
  set_target_properties(${target} PROPERTIES
    OQ_VST3_BUNDLE "${OQ_VST3_DIR}/${P_PRODUCT_NAME}.vst3")
endfunction()
