#include "face_view.h"

#if JUCE_WEB_BROWSER

#include "web_view.h"
#include "web_view_support.h"

namespace oq::webview {

std::unique_ptr<PageFace> FaceView::create(const Options& options, const ViewMaker& makeView) {
    // The libraries are tried before the view exists: JUCE's own check says
    // yes even when WebKit cannot load, which would leave a blank window.
    if (!webViewAvailable(true)) return nullptr;
    auto view = makeView ? makeView(options) : std::make_unique<WebView>(options);
    if (view == nullptr || view->getResourceProviderRoot().isEmpty()) return nullptr;
    return std::make_unique<FaceView>(std::move(view));
}

FaceView::FaceView(std::unique_ptr<WebView> view) : view_(std::move(view)) {
    addAndMakeVisible(*view_);
}

FaceView::~FaceView() = default;

void FaceView::goToResourceRoot() {
    view_->goToRoot();
}

void FaceView::emitEventIfBrowserIsVisible(const juce::Identifier& eventId, const juce::var& payload) {
    // The bridge knows its own view's visibility; the face itself may be the
    // one hidden (an editor showing its native stand-in instead).
    if (isShowing()) view_->getEventSink().emitEventIfBrowserIsVisible(eventId, payload);
}

void FaceView::resized() {
    view_->setBounds(getLocalBounds());
}

} // namespace oq::webview

#endif
