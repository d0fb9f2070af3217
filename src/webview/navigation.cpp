#include "navigation.h"

#include "launcher.h"

namespace oq::webview {

Navigation decideNavigation(const juce::String& root, const juce::String& url) {
    if (root.isNotEmpty() && url.startsWith(root)) return Navigation::allow;
    if (url == "about:blank") return Navigation::allow;
    if (url.startsWithIgnoreCase("https://"))
        return isOpenableAddress(url) ? Navigation::openInBrowser : Navigation::refuse;
    return Navigation::refuse;
}

} // namespace oq::webview
