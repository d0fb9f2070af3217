// The bridge in JUCE's real Linux web view (WebKitGTK), in a window under
// Xvfb: the page loads from the bridge, its bootstrap reaches a native, an
// event comes back, and a screenshot of the screen is saved.
//   usage: oq_web_view_smoke <screenshot.png>   (needs a display)
// Exits 0 when the page answered within 60 s, 1 otherwise.
#include <iostream>

#include "support/screenshot_png.h"
#include "support/x_screen.h"
#include "text_resource.h"
#include "webview/web_view.h"
#include "webview/web_view_support.h"

namespace {

// Runs one round trip between a page and native code in a real window, then saves the screen. The
// page calls "ready" with a text, the native side answers and sends the same text back as a
// "hello" event, and the page's listener returns it through "done". That last call records whether
// the text survived and when it came. A timer polls for this, takes the screenshot and stops the
// message loop, after which main() turns the window's result into the exit code. The page adds its
// listener before it calls "ready", or the event could arrive unheard.
const char* const kPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>bridge</title>
<style>body{background:#0e0e11;color:#fafaf9;font:20px sans-serif;padding:24px}b{color:#4ad1e0}</style></head>
<body><h1>Orquilo web-view bridge</h1><p id="s">waiting for the native side</p>
<script src="native_calls.js"></script>
<script>
  const b = window.__JUCE__.backend;
  b.addEventListener("hello", async (text) => {
    document.getElementById("s").textContent = "native said: " + text + " — platform " +
      window.__JUCE__.initialisationData.__juce__platform[0];
    await call("done", text);
  });
  call("ready", "café 🎹").then((r) => { document.getElementById("s").textContent = "answer: " + r; });
</script></body></html>
)";

// The screen as a PNG.
bool saveScreen(const juce::File& file) {
    return oqtest::x11::savePng(oqtest::x11::grabScreen(), file);
}

class SmokeWindow : public juce::DocumentWindow, private juce::Timer {
  public:
    explicit SmokeWindow(juce::File shot)
        : juce::DocumentWindow("bridge", juce::Colours::black, 0), screenshot_(std::move(shot)) {
        // The native functions capture this and not the view, because view_ is assigned only after
        // these options have gone into the WebView constructor.
        auto options =
            oq::webview::Options{}
                .withNativeIntegrationEnabled()
                .withNativeFunction(
                    "ready",
                    [this](const juce::Array<juce::var>& args, oq::webview::NativeFunctionCompletion done) {
                        std::cout << "page called ready(" << args[0].toString() << ")" << std::endl;
                        // Answers the page's own call first; the event that follows is a separate
                        // message, and the page replies to it with "done".
                        done("hello from C++");
                        view_->getEventSink().emitEventIfBrowserIsVisible("hello", args[0]);
                    })
                .withNativeFunction(
                    "done",
                    [this](const juce::Array<juce::var>& args, oq::webview::NativeFunctionCompletion done) {
                        std::cout << "event came back: " << args[0].toString() << std::endl;
                        // The expected text is spelled as UTF-8 bytes, a two-byte and a four-byte
                        // character among them, so it does not depend on the encoding of this
                        // source. A damaged text leaves answered_ false.
                        answered_ = args[0].toString() == juce::String::fromUTF8("caf\xc3\xa9 \xf0\x9f\x8e\xb9");
                        done({});
                        // Set whether or not the text matched, so a wrong answer ends the run
                        // after half a second instead of at the time limit.
                        settledAt_ = juce::Time::getMillisecondCounter();
                    })
                .withResourceProvider([](const juce::String& path) -> std::optional<oq::webview::Resource> {
                    // Drops the query, so that "/?a" finds the same page as "/".
                    const juce::String name = path.upToFirstOccurrenceOf("?", false, false);
                    if (name == "/") return oqtest::textResource(kPage, "text/html; charset=utf-8");
                    // The host page's own call path.
                    if (name == "/native_calls.js")
                        return oqtest::textResource(juce::File(OQ_PAGE_CALLS_SCRIPT).loadFileAsString().toStdString(),
                                                    "text/javascript; charset=utf-8");
                    return std::nullopt;
                });
        oq::webview::Bridge::Settings settings;
        // The process id in the name keeps runs at the same time from sharing one storage file.
        settings.storageFile = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                   .getChildFile("oq-web-view-smoke-" + juce::String(::getpid()) + ".json");
        view_ = new oq::webview::WebView(options, settings);
        // The size has to be set before the view becomes the content, because the window takes its
        // own size from it. From then on the window owns the view and deletes it.
        view_->setSize(800, 456);
        setContentOwned(view_, true);
        setTopLeftPosition(0, 0);
        setVisible(true);
        startedAt_ = juce::Time::getMillisecondCounter();
        startTimer(100);
    }

    // Needs both the right text and a saved picture.
    int result() const { return answered_ && saved_ ? 0 : 1; }

  private:
    void timerCallback() override {
        // The counter is an unsigned 32-bit number of milliseconds, so the differences below stay
        // right even if it wraps during the run.
        const auto now = juce::Time::getMillisecondCounter();
        // Half a second after the page's last call, for it to paint.
        const bool settled = settledAt_ != 0 && now - settledAt_ > 500;
        // Running out of time also goes on to the screenshot, which then shows how far the page
        // got; the result is 1 because answered_ is still false.
        if (!settled && now - startedAt_ < 60000) return;
        stopTimer();
        saved_ = saveScreen(screenshot_);
        // Makes runDispatchLoop() in main() return.
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    juce::File screenshot_;
    // Not owned through this pointer; see setContentOwned() in the constructor.
    oq::webview::WebView* view_ = nullptr;
    juce::uint32 startedAt_ = 0, settledAt_ = 0;
    bool answered_ = false, saved_ = false;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: oq_web_view_smoke <screenshot.png>\n";
        return 2;
    }
    if (!oq::webview::webViewAvailable(true)) {
        std::cerr << "no web view on this machine\n";
        return 1;
    }
    oqtest::x11::makeWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI gui;
    int result = 1;
    {
        // A relative argument is resolved against the working directory. The window is destroyed
        // at the end of this block, while JUCE is still initialised, so its result is copied out
        // before that.
        SmokeWindow window(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));
        juce::MessageManager::getInstance()->runDispatchLoop();
        result = window.result();
    }
    std::cout << (result == 0 ? "page answered; screenshot saved" : "no answer from the page") << std::endl;
    return result;
}
