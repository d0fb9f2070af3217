// What a window's web view may load in place: its own root and
// "about:blank". Web addresses go to the user's browser instead (https only
// for the host window; http too for the assistant's, whose page links to
// any web page); anything else (file, javascript, data...) goes nowhere.
#pragma once

#include <juce_core/juce_core.h>

namespace oq::webview {

enum class Navigation { allow, openInBrowser, refuse };

// Which addresses leave for the user's browser (launcher.h checks them).
enum class ExternalLinks { httpsOnly, httpAndHttps };

// `root` is the bridge's root ("http://127.0.0.1:<port>/<secret>/"),
// compared byte for byte over its length; an empty root allows nothing.
Navigation decideNavigation(const juce::String& root, const juce::String& url,
                            ExternalLinks links = ExternalLinks::httpsOnly);

} // namespace oq::webview
