/*
 * Shows the host page in a platform web view, lets navigationFor decide on each page load, and
 * passes events to the page through the bridge while the view is showing.
 */
#include "host/face_view.h"

#if JUCE_WEB_BROWSER

#include <juce_gui_extra/juce_gui_extra.h>

#include "host/face_navigation.h"
#include "host/launcher.h"

namespace oqhost {

class FaceView::Browser : public juce::WebBrowserComponent {
  public:
    explicit Browser(juce::String root) : root_(std::move(root)) {}

    bool pageAboutToLoad(const juce::String& address) override {
        switch (navigationFor(address, root_)) {
        case Navigation::Load:
            return true;
        case Navigation::OpenInBrowser:
            openInBrowser(address);
            return false;
        case Navigation::Refuse:
            break;
        }
        return false;
    }

  private:
    juce::String root_;
};

// The browser is built from the member root_, as the parameter has been moved from by then; root_
// must therefore stay declared before browser_.
FaceView::FaceView(std::unique_ptr<oq::webview::EventSink> bridge, juce::String root)
    : bridge_(std::move(bridge)), root_(std::move(root)), browser_(std::make_unique<Browser>(root_)) {
    addAndMakeVisible(*browser_);
}

FaceView::~FaceView() = default;

void FaceView::goToResourceRoot() {
    browser_->goToURL(root_);
}

void FaceView::emitEventIfBrowserIsVisible(const juce::Identifier& eventId, const juce::var& payload) {
    // Events arriving while hidden are dropped, not queued.
    if (isShowing()) bridge_->emitEventIfBrowserIsVisible(eventId, payload);
}

void FaceView::resized() {
    browser_->setBounds(getLocalBounds());
}

} // namespace oqhost

#endif
