#include "face_view.h"

#include "launcher.h"

#include "web_view.h"
#include "web_view_support.h"

namespace oq::webview {

std::unique_ptr<PageFace> FaceView::create(const Options& options, const ViewMaker& makeView) {
    // Without the helper (or with the web view switched off) the native
    // window opens at once; a helper that cannot run is found out later.
    if (!webViewAvailable(true)) return nullptr;
    auto view = makeView ? makeView(options) : std::make_unique<WebView>(options);
    if (view == nullptr || view->getResourceProviderRoot().isEmpty()) return nullptr;
    return std::make_unique<FaceView>(std::move(view));
}

FaceView::FaceView(std::unique_ptr<WebView> view) : view_(std::move(view)) {
    addAndMakeVisible(*view_);
    view_->onFailure = [this](const juce::String& reason) {
        // A copy: the editor deletes this face from inside it.
        if (const auto failed = onFailure) failed(reason);
    };
    // The view's own opener (a kind the editor built, with its own rule)
    // gives way to the editor's once the editor sets one.
    view_->openInBrowser = [this, own = view_->openInBrowser](const juce::String& address) {
        if (openInBrowser) return openInBrowser(address);
        return own ? own(address) : openExternalAddress(address);
    };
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
