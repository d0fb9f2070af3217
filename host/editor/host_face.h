// The web face of the host window as the editor sees it: a component that
// shows the host page and takes the page's events. In the plug-in it is a
// FaceView (the platform web view on the loopback bridge); tests put a
// recording face in its place, so the natives and the timer run without a
// browser.
#pragma once

#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "webview/event_sink.h"
#include "webview/web_view_options.h"

namespace oqhost {

class HostFace : public juce::Component, public oq::webview::EventSink {
  public:
    // Loads the page from the resource provider's root.
    virtual void goToResourceRoot() = 0;
};

// Builds the face for the options, or answers null when this machine cannot
// show a web view (then the editor shows its native interface).
using FaceFactory = std::function<std::unique_ptr<HostFace>(const oq::webview::Options& options)>;

} // namespace oqhost
