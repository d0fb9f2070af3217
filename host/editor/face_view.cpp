#include "host/editor/face_view.h"

#if JUCE_WEB_BROWSER

#include "webview/web_view.h"
#include "webview/web_view_support.h"

namespace oqhost {

std::unique_ptr<HostFace> FaceView::create(const oq::webview::Options& options) {
    // The libraries are tried before the view exists: JUCE's own check says
    // yes even when WebKit cannot load, which would leave a blank window.
    if (!oq::webview::webViewAvailable(true)) return nullptr;
    auto view = std::make_unique<oq::webview::WebView>(options);
    if (view->getResourceProviderRoot().isEmpty()) return nullptr;
    return std::make_unique<FaceView>(std::move(view));
}

FaceView::FaceView(std::unique_ptr<oq::webview::WebView> view) : view_(std::move(view)) {
    addAndMakeVisible(*view_);
}

FaceView::~FaceView() = default;

void FaceView::goToResourceRoot() {
    view_->goToRoot();
}

void FaceView::emitEventIfBrowserIsVisible(const juce::Identifier& eventId, const juce::var& payload) {
    // The bridge knows its own view's visibility; the face itself may be the
    // one hidden (the editor shows its native interface instead).
    if (isShowing()) view_->getEventSink().emitEventIfBrowserIsVisible(eventId, payload);
}

void FaceView::resized() {
    view_->setBounds(getLocalBounds());
}

} // namespace oqhost

#endif
