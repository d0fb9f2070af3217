// The web face of the plug-in: the platform web view showing the host page
// from its own loopback bridge. Only built with the framework's web browser
// switched on; without it the editor's face factory answers no face and the
// native interface shows.
//
// The view loads the page's own addresses and "about:blank"; an https link
// opens in the user's browser instead; everything else is refused
// (webview/navigation.h).
#pragma once

#include "host/editor/host_face.h"

#if JUCE_WEB_BROWSER

namespace oq::webview {
class WebView;
}

namespace oqhost {

class FaceView : public HostFace {
  public:
    // A face serving `options` through a bridge of its own, or null when this
    // machine cannot show a web view or the bridge could not start (then the
    // editor falls back to its native interface).
    static std::unique_ptr<HostFace> create(const oq::webview::Options& options);

    explicit FaceView(std::unique_ptr<oq::webview::WebView> view);
    ~FaceView() override;

    void goToResourceRoot() override;
    void emitEventIfBrowserIsVisible(const juce::Identifier& eventId, const juce::var& payload) override;
    void resized() override;

  private:
    std::unique_ptr<oq::webview::WebView> view_;
};

} // namespace oqhost

#endif
