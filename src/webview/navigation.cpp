/*
 * The first rule that matches decides: load in place, open in the browser, or refuse.
 */
#include "navigation.h"

#include "launcher.h"

namespace oq::webview {

Navigation decideNavigation(const juce::String& root, const juce::String& url, ExternalLinks links) {
    // Any text starts with an empty one, so an empty root must be ruled out first.
    if (root.isNotEmpty() && url.startsWith(root)) return Navigation::allow;
    if (url == "about:blank") return Navigation::allow;
    const bool openable = links == ExternalLinks::httpAndHttps ? isWebAddress(url) : isOpenableAddress(url);
    return openable ? Navigation::openInBrowser : Navigation::refuse;
}

} // namespace oq::webview
