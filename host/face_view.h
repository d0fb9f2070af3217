// The web face of the plug-in: the platform web view showing the host page
// from the loopback bridge. Only built with the framework's web browser
// switched on; without it the editor's face factory answers no face and the
// native interface shows.
//
// The view may load the page's own addresses and "about:blank"; an https
// link opens in the user's browser instead; everything else is refused
// (face_navigation.h).
#pragma once

#include "host/host_face.h"

#if JUCE_WEB_BROWSER

namespace oqhost {

class FaceView : public HostFace {
  public:
    // A face serving `options` through a bridge of its own, or null when the
    // bridge could not start (then the editor falls back).
    static std::unique_ptr<HostFace> create(const oq::webview::Options& options);

    FaceView(std::unique_ptr<oq::webview::EventSink> bridge, juce::String root);
    ~FaceView() override;

    void goToResourceRoot() override;
    void emitEventIfBrowserIsVisible(const juce::Identifier& eventId, const juce::var& payload) override;
    void resized() override;

  private:
    class Browser;
    std::unique_ptr<oq::webview::EventSink> bridge_;
    juce::String root_;
    std::unique_ptr<Browser> browser_;
};

} // namespace oqhost

#endif
