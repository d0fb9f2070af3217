// What a window's web view may load in place: its own root and
// "about:blank". https addresses go to the user's browser instead; anything
// else (http, file, javascript, data...) goes nowhere.
#pragma once

#include <juce_core/juce_core.h>

namespace oq::webview {

enum class Navigation { allow, openInBrowser, refuse };

// `root` is the bridge's root ("http://127.0.0.1:<port>/<secret>/"),
// compared byte for byte over its length; an empty root allows nothing.
Navigation decideNavigation(const juce::String& root, const juce::String& url);

} // namespace oq::webview
