# oq_bundle_web_view_helper(<plug-in target>)
#
# Ships the web-view helper (target oq_web_view_helper) inside a plug-in's
# VST3 bundle, beside its module, where the window looks for it: in the
# bundle the build makes and in its copy under OQ_VST3_DIR (JUCE's copy step
# runs first, being added with the plug-in). The plug-in's VST3 target is
# built after the helper, so every fresh bundle has it.
function(oq_bundle_web_view_helper target)
  get_target_property(installed ${target} OQ_VST3_BUNDLE)
  set(module_dir $<TARGET_FILE_DIR:${target}_VST3>)
  set(installed_dir "${installed}/Contents/$<PATH:GET_FILENAME,${module_dir}>")
  add_dependencies(${target}_VST3 oq_web_view_helper)
  add_custom_command(TARGET ${target}_VST3 POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:oq_web_view_helper> ${module_dir}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${installed_dir}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:oq_web_view_helper> ${installed_dir}
    COMMENT "Shipping the web-view helper in ${target}'s bundle"
    VERBATIM)
endfunction()
