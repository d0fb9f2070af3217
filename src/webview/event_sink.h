// Where natives and timers send events for a page. The bridge implements it;
// editor tests use a recording sink, so editor code never needs a browser.
#pragma once

#include <juce_core/juce_core.h>

namespace oq::webview {

class EventSink {
  public:
    virtual ~EventSink() = default;

    // Delivered to the page's `window.__JUCE__.backend` listeners of that name
    // while the view is visible; dropped while it is hidden.
    virtual void emitEventIfBrowserIsVisible(const juce::Identifier& eventId, const juce::var& payload) = 0;
};

} // namespace oq::webview
