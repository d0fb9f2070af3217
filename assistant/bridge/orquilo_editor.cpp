/*
 * Puts the page into the plug-in window and keeps it fed, or shows a plain message when there is
 * no web view. The constructor makes the view, ties it to the bridge and only then loads the page;
 * a 30 Hz timer then pushes meter, context, capture and preview events through the bridge. File
 * drags and drops go the other way, turned from window into page coordinates with the `scale` that
 * also sizes the window. A null `webView` marks the plain state, entered at construction or after
 * a failure, and the bridge is detached before the view is destroyed.
 */
#include "orquilo_editor.h"

#include "bridge.h"
#include "orquilo_processor.h"
#include "page_resources.h"

#include "files/paths.h"
#include "files/settings.h"
#include "net/http.h"
#include "net/json_text.h"
#include "webview/face_view.h"
#include "webview/launcher.h"

namespace oq {

namespace {

// The text form lets timerCallback compare a value with the last one it sent, so that an unchanged
// one is not sent again.
juce::String oneLine(const juce::var& value) {
    return juce::String::fromUTF8(oq::net::toJsonText(value).c_str());
}

// The page starts with the names of the natives there are ("oqNatives"), so
// that it can tell a call of a name nobody answers.
oq::webview::Options pageOptions(Bridge& bridge) {
    juce::Array<juce::var> natives;
    for (const auto& name : bridge.nativeNames()) natives.add(name);
    return bridge.addTo(oq::webview::Options()
                            .withNativeIntegrationEnabled()
                            .withResourceProvider(pageResourceProvider(bridge.bodies()))
                            .withUserAgent(juce::String("OrquiloPlugin/") + oq::net::productVersion())
                            .withInitialisationData("oqVersion", oq::net::productVersion())
                            .withInitialisationData("oqNatives", natives)
                            .withContentSecurityPolicy(kPagePolicy));
}

} // namespace

// True lets the view load the address itself. A link meant for the browser goes to `open` and
// still gives false, so the page stays where it is; with an empty `open` the link is dropped.
bool OrquiloEditor::navigate(const juce::String& root, const juce::String& url, const Opener& open) {
    switch (oq::webview::decideNavigation(root, url, oq::webview::ExternalLinks::httpAndHttps)) {
    case oq::webview::Navigation::allow:
        return true;
    case oq::webview::Navigation::openInBrowser:
        if (open) open(url);
        return false;
    case oq::webview::Navigation::refuse:
        return false;
    }
    // Reached only by a value outside the cases above, which is refused too.
    return false;
}

// No second view is made here: a web address goes to the opener, anything else is dropped.
void OrquiloEditor::openNewWindow(const juce::String& url, const Opener& open) {
    if (oq::webview::isWebAddress(url) && open) open(url);
}

OrquiloEditor::WebView::WebView(const oq::webview::Options& options) : oq::webview::WebView(options) {
    openInBrowser = oq::webview::openWebAddress;
}

bool OrquiloEditor::WebView::pageAboutToLoad(const juce::String& url) {
    return navigate(getResourceProviderRoot(), url, openInBrowser);
}

void OrquiloEditor::WebView::newWindowAttemptingToLoad(const juce::String& url) {
    openNewWindow(url, openInBrowser);
}

float OrquiloEditor::scaleFromSetting(const juce::var& stored) {
    // Only a number counts: JUCE would read the text "1.1" or true as one.
    if (!stored.isInt() && !stored.isInt64() && !stored.isDouble()) return 1.0f;
    const auto s = static_cast<float>(static_cast<double>(stored));
    // Out of range gives 1.0, not the nearest limit as in setScale. NaN fails both comparisons and
    // so gives 1.0 as well.
    return s >= kMinScale && s <= kMaxScale ? s : 1.0f;
}

// FaceView gets a function that makes the web view, not a finished one. The constructor uses this
// factory only when the services bring none.
oq::webview::FaceFactory OrquiloEditor::platformFace() {
    return [](const oq::webview::Options& options) {
        return oq::webview::FaceView::create(
            options, [](const oq::webview::Options& o) { return std::make_unique<OrquiloEditor::WebView>(o); });
    };
}

OrquiloEditor::OrquiloEditor(OrquiloProcessor& p, Bridge& b, EditorServices s)
    : juce::AudioProcessorEditor(p), processor(p), bridge(b), services(std::move(s)) {
    const auto makeFace = services.makeFace ? services.makeFace : platformFace();
    webView = makeFace(pageOptions(bridge));
    if (webView != nullptr) {
        webView->onFailure = [this](const juce::String& reason) { faceFailed(reason); };
        // Links and new windows share the window's launch limit with the
        // natives that open pages.
        webView->openInBrowser = bridge.browserOpener();
        addAndMakeVisible(*webView);
        // From now on this window's page is the one answers and events go
        // to; answers to calls of an earlier page are dropped.
        bridge.attach(*webView, [this](float newScale) { applyScale(newScale); });
        // Last, so that the failure handler, the opener and the bridge are in place before the
        // page's first script runs.
        webView->goToResourceRoot();
    } else {
        // The window has no size yet; the setSize below lays the message out through resized().
        showPlain(services.whyNoFace ? services.whyNoFace() : noPageWithoutFace(), {});
    }

    scale = scaleFromSetting(processor.settings().getValue("uiScale", 1.0));
    setResizable(true, true);
    setResizeLimits(kMinWidth, kMinHeight, kMaxWidth, kMaxHeight);
    setSize(juce::roundToInt(kBaseWidth * scale), juce::roundToInt(kBaseHeight * scale));
    setWantsKeyboardFocus(true);
    // Without a page there is nothing to push to.
    if (webView != nullptr) startTimerHz(30);
}

// The bridge holds a callback into this editor and was given the view, so it lets go while both
// still exist. After faceFailed `webView` is null and the bridge already detached.
OrquiloEditor::~OrquiloEditor() {
    stopTimer();
    if (webView != nullptr) bridge.detach();
    webView.reset();
}

void OrquiloEditor::faceFailed(const juce::String& reason) {
    juce::Logger::writeToLog(processor.getName() + ": showing the window's plain message (" + reason + ")");
    // Nothing is pushed to a page that is gone, and the bridge lets its
    // calls go with it.
    stopTimer();
    bridge.detach();
    webView.reset();
    showPlain(noPageFromFailure(reason), reason);
}

void OrquiloEditor::showPlain(NoPage why, const juce::String& detail) {
    plainView.show(plainMessage(why, detail));
    addAndMakeVisible(plainView);
    // After a failure the window keeps its size, so no resized() need follow to place the message.
    plainView.setBounds(getLocalBounds());
}

// Takes `s` as it comes: setScale clamps and stores it before asking the bridge to scale the
// window.
void OrquiloEditor::applyScale(float s) {
    scale = s;
    setSize(juce::roundToInt(kBaseWidth * s), juce::roundToInt(kBaseHeight * s));
}

void OrquiloEditor::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(kBackground));
}

void OrquiloEditor::resized() {
    if (webView != nullptr) webView->setBounds(getLocalBounds());
    plainView.setBounds(getLocalBounds());
}

std::int64_t OrquiloEditor::now() const {
    return services.nowMs ? services.nowMs() : juce::Time::currentTimeMillis();
}

// Undoes the window's scale: at 1.5, window point (300, 150) is page point (200, 100).
juce::Point<int> OrquiloEditor::toPage(int x, int y) const {
    return {juce::roundToInt(static_cast<float>(x) / scale), juce::roundToInt(static_cast<float>(y) / scale)};
}

bool OrquiloEditor::isInterestedInFileDrag(const juce::StringArray&) {
    return true;
}

void OrquiloEditor::fileDragEnter(const juce::StringArray&, int x, int y) {
    const auto at = toPage(x, y);
    bridge.handleDragOver(at.x, at.y, true);
}

void OrquiloEditor::fileDragMove(const juce::StringArray&, int x, int y) {
    const auto t = now();
    // Only a forwarded move resets the gap, so a steady drag is thinned out but never silenced.
    if (t - lastDragMoveMs <= kDragMoveGapMs) return;
    lastDragMoveMs = t;
    const auto at = toPage(x, y);
    bridge.handleDragOver(at.x, at.y, true);
}

void OrquiloEditor::fileDragExit(const juce::StringArray&) {
    bridge.handleDragOver(0, 0, false);
}

void OrquiloEditor::filesDropped(const juce::StringArray& files, int x, int y) {
    // The user chose these files: natives may name them from now on.
    for (const auto& path : files) paths::allowUserFile(juce::File(path));
    bridge.handleDragOver(0, 0, false);
    const auto at = toPage(x, y);
    bridge.handleDrop(files, at.x, at.y);
}

void OrquiloEditor::timerCallback() {
    ++tickCount;
    auto& p = processor;

    bridge.emit("meter", obj({{"peak", p.takeInputPeak()}, {"rec", p.isRecording()}}));

    // Every second tick, about 15 times a second, and sent only when its text differs from the
    // last.
    if (tickCount % 2 == 0) {
        const juce::var context = p.context().toVar();
        if (auto text = oneLine(context); text != lastContextJson) {
            lastContextJson = std::move(text);
            bridge.emit("context", context);
        }
    }

    const auto status = p.captureStatus();
    const juce::var capture =
        obj({{"state", status.state}, {"bars", status.bars}, {"barsMode", status.barsMode}, {"done", status.progress}});
    // A "done" status is neither sent nor remembered here, so the next one is compared with the
    // last that was sent.
    if (auto text = oneLine(capture); text != lastCaptureJson && status.state != "done") {
        lastCaptureJson = std::move(text);
        bridge.emit("capture", capture);
    }

    bridge.deliverFinishedCapture();

    const auto preview = p.previewStatus();
    // The previous tick's flag gives one closing event: ticks playing, playing, stopped, stopped
    // send "playing", "playing", "stopped" and then nothing.
    if (preview.playing || lastPreviewPlaying)
        bridge.emit("preview", obj({{"id", preview.id},
                                    {"pos", preview.position},
                                    {"dur", preview.duration},
                                    {"state", preview.playing ? "playing" : "stopped"},
                                    {"systemOutput", preview.systemOutput}}));
    lastPreviewPlaying = preview.playing;
}

} // namespace oq
