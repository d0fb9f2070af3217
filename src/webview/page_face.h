// A window's web face as its editor sees it: a component that shows the
// page served from its Options and takes the page's events. In a plug-in it
// is a FaceView (the web view on the loopback bridge); editor tests
// and page harnesses put a face of their own in its place (one that records
// the events, or a bridge a headless browser opens), so an editor's natives
// and timer run without a browser.
#pragma once

#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "event_sink.h"
#include "web_view_options.h"

namespace oq::webview {

class PageFace : public juce::Component, public EventSink {
  public:
    // Loads the page from the resource provider's root.
    virtual void goToResourceRoot() = 0;

    // Set by the editor: the face cannot show the page (and will not), with
    // the reason. Called from a posted call; the callee may delete the face.
    std::function<void(const juce::String& reason)> onFailure;
    // Set by the editor: opens a web address the page's navigation rule sends
    // to the user's browser (a link, a new window), so that every way the
    // page can open one shares the window's launch limit. Empty: the view's
    // own launcher.
    std::function<bool(const juce::String& address)> openInBrowser;
};

// Builds the face for the options, or answers null when this machine cannot
// show a web view (the editor then shows its native stand-in).
using FaceFactory = std::function<std::unique_ptr<PageFace>(const Options& options)>;

} // namespace oq::webview
