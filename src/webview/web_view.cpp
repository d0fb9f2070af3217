#include "web_view.h"

#include "launcher.h"
#include "navigation.h"

namespace oq::webview {

juce::WebBrowserComponent::Options WebView::browserOptions(const oq::webview::Options& options) {
    auto browser = juce::WebBrowserComponent::Options{}.withKeepPageLoadedWhenBrowserIsHidden();
    if (options.getUserAgent().isNotEmpty()) browser = browser.withUserAgent(options.getUserAgent());
    return browser;
}

WebView::WebView(const oq::webview::Options& options) : WebView(options, Bridge::Settings{}) {}

WebView::WebView(const oq::webview::Options& options, Bridge::Settings settings)
    : juce::WebBrowserComponent(browserOptions(options)),
      bridge_(std::make_unique<Bridge>(options, std::move(settings))) {
    updateVisibility();
    goToRoot();
}

// The bridge goes first: the page's stream ends and its secret stops
// answering before the browser is torn down.
WebView::~WebView() {
    bridge_->revoke();
}

void WebView::goToRoot() {
    const auto root = bridge_->getResourceProviderRoot();
    if (root.isNotEmpty()) goToURL(root);
}

bool WebView::pageAboutToLoad(const juce::String& newURL) {
    switch (decideNavigation(bridge_->getResourceProviderRoot(), newURL)) {
    case Navigation::allow:
        return true;
    case Navigation::openInBrowser:
        openExternalAddress(newURL);
        return false;
    case Navigation::refuse:
        return false;
    }
    return false;
}

void WebView::visibilityChanged() {
    juce::WebBrowserComponent::visibilityChanged();
    updateVisibility();
}

void WebView::parentHierarchyChanged() {
    juce::WebBrowserComponent::parentHierarchyChanged();
    updateVisibility();
}

void WebView::updateVisibility() {
    bridge_->setVisible(isShowing());
}

} // namespace oq::webview
