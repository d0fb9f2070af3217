// A window's web view: JUCE's browser component showing the page of its
// own bridge. It owns the bridge (so the bridge's secret is revoked with
// the window), navigates to the bridge's root, keeps the page loaded while
// hidden (events pause, answers still arrive) and applies the navigation
// rule: its root and "about:blank" load, https opens in the user's browser,
// nothing else loads. Editors derive from it or hold one; pageAboutToLoad
// stays overridable. Message thread.
#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

#include "bridge.h"

namespace oq::webview {

class WebView : public juce::WebBrowserComponent {
  public:
    explicit WebView(const oq::webview::Options& options);
    WebView(const oq::webview::Options& options, Bridge::Settings settings);
    ~WebView() override;

    Bridge& getBridge() { return *bridge_; }
    EventSink& getEventSink() { return *bridge_; }
    // The bridge's root; empty when its server did not start.
    juce::String getResourceProviderRoot() const { return bridge_->getResourceProviderRoot(); }
    // Loads the root (again); nothing when the server did not start.
    void goToRoot();

    bool pageAboutToLoad(const juce::String& newURL) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

  private:
    static juce::WebBrowserComponent::Options browserOptions(const oq::webview::Options& options);
    void updateVisibility();

    std::unique_ptr<Bridge> bridge_;
};

} // namespace oq::webview
