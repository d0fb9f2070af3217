// The assistant's window: one web face filling it, showing the page the
// bridge serves (page_resources.h) with the bridge's natives. While it lives
// it is the bridge's attached window; its 30 Hz timer pushes the host's state
// to the page, and file drags from the desktop or the DAW become "dragOver"
// and "drop" events. When no web view can be shown (no web-view helper in
// the bundle, the web view switched off with OQ_HOST_NO_WEBVIEW=1, or the
// page's server did not start) the window says which, and what to do, in a
// plain window of its own instead (plain_window.h); so it does, from then
// on, when its web view gives up (WebKitGTK missing, the helper ended, or
// the page never called in).
//
// Size: 1200 x 760 times the UI scale (the setting "uiScale"; a stored value
// outside 0.85..1.25, or not a number, gives 1), resizable by the host
// within 850 x 578 .. 2400 x 1600; the page's ui_setScale resizes it through
// the bridge's scale callback.
//
// Timer, each tick: "meter" (the input peak, taken and reset, and the
// recording flag); on even ticks "context" when its text changed; "capture"
// when the capture status's text changed (never for "done": the finished
// capture is announced by the bridge, one per tick); "preview" while a
// preview plays and once more after it stopped. Texts are remembered whether
// or not the page could take the event, so a hidden page is not sent an
// unchanged context when it shows again.
//
// Threads: the message thread only. What the timer reads of the processor is
// atomics written by the audio thread, and the preview id under its own lock.
#pragma once

#include "editor_services.h"

#include "webview/navigation.h"
#include "webview/page_face.h"
#include "webview/web_view.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace oq {

class Bridge;
class OrquiloProcessor;

class OrquiloEditor : public juce::AudioProcessorEditor, public juce::FileDragAndDropTarget, public juce::Timer {
  public:
    static constexpr int kBaseWidth = 1200, kBaseHeight = 760;
    static constexpr int kMinWidth = 850, kMinHeight = 578, kMaxWidth = 2400, kMaxHeight = 1600;
    static constexpr float kMinScale = 0.85f, kMaxScale = 1.25f;
    static constexpr juce::uint32 kBackground = 0xff0b0b10;
    // A drag move reaches the page only when more than this many
    // milliseconds passed since the last one that did.
    static constexpr std::int64_t kDragMoveGapMs = 32;

    // The window's web view: the shared one with the assistant's navigation
    // rule (navigate) and no second windows.
    class WebView : public oq::webview::WebView {
      public:
        // Opens links in the browser through openWebAddress (http too) until
        // its face is given the editor's opener.
        explicit WebView(const oq::webview::Options& options);
        bool pageAboutToLoad(const juce::String& url) override;
        void newWindowAttemptingToLoad(const juce::String& url) override;
    };

    using Opener = std::function<bool(const juce::String& address)>;

    // The navigation rule: the page's own root (byte for byte) and
    // "about:blank" load (true); an http or https address opens in the
    // user's browser through `open` and the page stays (false); anything
    // else is refused (false) and nothing opens.
    static bool navigate(const juce::String& root, const juce::String& url, const Opener& open);
    // A page's attempt to open a new window: web addresses go to the
    // browser, anything else is ignored; no second window ever opens.
    static void openNewWindow(const juce::String& url, const Opener& open);

    // The scale a stored "uiScale" value gives: the number itself when it is
    // one within 0.85..1.25, else 1.
    static float scaleFromSetting(const juce::var& stored);

    // The face the plug-in shows: the web view, or none when this machine
    // cannot show one.
    static oq::webview::FaceFactory platformFace();

    OrquiloEditor(OrquiloProcessor& processor, Bridge& bridge, EditorServices services);
    ~OrquiloEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragMove(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;
    void timerCallback() override;

    float getScale() const noexcept { return scale; }
    // The page's face; null while the window shows its plain message.
    oq::webview::PageFace* getFace() const noexcept { return webView.get(); }
    // The plain message's view (shown only without a face).
    const PlainWindowView& getPlainView() const noexcept { return plainView; }

  private:
    // The face gave up: the window goes on with its plain message.
    void faceFailed(const juce::String& reason);
    void showPlain(NoPage why, const juce::String& detail);
    void applyScale(float s);
    juce::Point<int> toPage(int x, int y) const;
    std::int64_t now() const;

    OrquiloProcessor& processor;
    Bridge& bridge;
    EditorServices services;
    std::unique_ptr<oq::webview::PageFace> webView;
    PlainWindowView plainView;
    float scale = 1.0f;
    int tickCount = 0;
    juce::String lastContextJson;
    juce::String lastCaptureJson;
    bool lastPreviewPlaying = false;
    std::int64_t lastDragMoveMs = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OrquiloEditor)
};

} // namespace oq
