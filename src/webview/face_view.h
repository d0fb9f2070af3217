// The web face of a plug-in window: the platform web view showing the page
// from its own loopback bridge. Only built with the framework's web browser
// switched on; without it an editor's face factory answers no face.
//
// The view applies its navigation rule (webview/navigation.h); an editor
// whose page follows another rule hands in a web view of its own kind.
#pragma once

#include "page_face.h"

#if JUCE_WEB_BROWSER

namespace oq::webview {

class WebView;

class FaceView : public PageFace {
  public:
    using ViewMaker = std::function<std::unique_ptr<WebView>(const Options& options)>;

    // A face serving `options` through a bridge of its own, or null when this
    // machine cannot show a web view or the bridge could not start. `makeView`
    // builds the view (empty: a plain WebView).
    static std::unique_ptr<PageFace> create(const Options& options, const ViewMaker& makeView = {});

    explicit FaceView(std::unique_ptr<WebView> view);
    ~FaceView() override;

    void goToResourceRoot() override;
    void emitEventIfBrowserIsVisible(const juce::Identifier& eventId, const juce::var& payload) override;
    void resized() override;

  private:
    std::unique_ptr<WebView> view_;
};

} // namespace oq::webview

#endif
