// The bridge in JUCE's real Linux web view (WebKitGTK), in a window under
// Xvfb: the page loads from the bridge, its bootstrap reaches a native, an
// event comes back, and a screenshot of the screen is saved.
//   usage: oq_web_view_smoke <screenshot.png>   (needs a display)
// Exits 0 when the page answered within 60 s, 1 otherwise.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <iostream>

#include "webview/web_view.h"
#include "webview/web_view_support.h"

namespace {

const char* const kPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>bridge</title>
<style>body{background:#0e0e11;color:#fafaf9;font:20px sans-serif;padding:24px}b{color:#4ad1e0}</style></head>
<body><h1>Orquilo web-view bridge</h1><p id="s">waiting for the native side</p>
<script>
  const pending = new Map();
  let next = 1;
  const b = window.__JUCE__.backend;
  b.addEventListener("__juce__complete", ({ promiseId, result }) => { pending.get(promiseId)?.(result); pending.delete(promiseId); });
  const call = (name, ...params) => new Promise((resolve) => {
    const resultId = next++;
    pending.set(resultId, resolve);
    window.__JUCE__.postMessage(JSON.stringify({ eventId: "__juce__invoke", payload: { name, params, resultId } })
      .replace(/[\u007f-\uffff]/g, (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0")));
  });
  b.addEventListener("hello", async (text) => {
    document.getElementById("s").textContent = "native said: " + text + " — platform " +
      window.__JUCE__.initialisationData.__juce__platform[0];
    await call("done", text);
  });
  call("ready", "café 🎹").then((r) => { document.getElementById("s").textContent = "answer: " + r; });
</script></body></html>
)";

// A bare Xvfb has no window manager, so the atoms one would have made do
// not exist, and JUCE (which only looks them up) would send atom 0 to the
// server. Making them first gives JUCE a screen like a desktop's.
void makeWindowManagerAtoms() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    for (const char* name : {"CLIPBOARD",
                             "KWM_WIN_DECORATION",
                             "TARGETS",
                             "UTF8_STRING",
                             "WM_CHANGE_STATE",
                             "WM_DELETE_WINDOW",
                             "WM_PROTOCOLS",
                             "WM_STATE",
                             "WM_TAKE_FOCUS",
                             "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE",
                             "_MOTIF_WM_HINTS",
                             "_NET_ACTIVE_WINDOW",
                             "_NET_FRAME_EXTENTS",
                             "_NET_WM_ACTION_CLOSE",
                             "_NET_WM_ACTION_FULLSCREEN",
                             "_NET_WM_ACTION_MINIMIZE",
                             "_NET_WM_ACTION_RESIZE",
                             "_NET_WM_ALLOWED_ACTIONS",
                             "_NET_WM_ICON",
                             "_NET_WM_PID",
                             "_NET_WM_PING",
                             "_NET_WM_STATE",
                             "_NET_WM_STATE_ABOVE",
                             "_NET_WM_STATE_FULLSCREEN",
                             "_NET_WM_STATE_HIDDEN",
                             "_NET_WM_STATE_MAXIMIZED_HORZ",
                             "_NET_WM_STATE_MAXIMIZED_VERT",
                             "_NET_WM_STATE_SKIP_TASKBAR",
                             "_NET_WM_USER_TIME",
                             "_NET_WM_WINDOW_TYPE",
                             "_NET_WM_WINDOW_TYPE_COMBO",
                             "_NET_WM_WINDOW_TYPE_NORMAL",
                             "_NET_WORKAREA",
                             "_WIN_HINTS",
                             "_XEMBED",
                             "_XEMBED_INFO"})
        XInternAtom(display, name, False);
    // Left open: a server resets (forgetting its atoms) when its last
    // client leaves.
}

bool saveScreen(const juce::File& file) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const auto root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    XImage* shot = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                             static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    bool ok = false;
    if (shot != nullptr) {
        juce::Image image(juce::Image::RGB, attributes.width, attributes.height, false);
        for (int y = 0; y < attributes.height; ++y)
            for (int x = 0; x < attributes.width; ++x) {
                const auto pixel = XGetPixel(shot, x, y);
                image.setPixelAt(x, y,
                                 juce::Colour(static_cast<juce::uint8>((pixel >> 16) & 0xff),
                                              static_cast<juce::uint8>((pixel >> 8) & 0xff),
                                              static_cast<juce::uint8>(pixel & 0xff)));
            }
        XDestroyImage(shot);
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out(file);
        ok = out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out);
    }
    XCloseDisplay(display);
    return ok;
}

class SmokeWindow : public juce::DocumentWindow, private juce::Timer {
  public:
    explicit SmokeWindow(juce::File shot)
        : juce::DocumentWindow("bridge", juce::Colours::black, 0), screenshot_(std::move(shot)) {
        auto options = oq::webview::Options{}
                           .withNativeIntegrationEnabled()
                           .withNativeFunction(
                               "ready",
                               [this](const juce::Array<juce::var>& args, oq::webview::NativeFunctionCompletion done) {
                                   std::cout << "page called ready(" << args[0].toString() << ")" << std::endl;
                                   done("hello from C++");
                                   view_->getEventSink().emitEventIfBrowserIsVisible("hello", args[0]);
                               })
                           .withNativeFunction(
                               "done",
                               [this](const juce::Array<juce::var>& args, oq::webview::NativeFunctionCompletion done) {
                                   std::cout << "event came back: " << args[0].toString() << std::endl;
                                   answered_ =
                                       args[0].toString() == juce::String::fromUTF8("caf\xc3\xa9 \xf0\x9f\x8e\xb9");
                                   done({});
                                   settledAt_ = juce::Time::getMillisecondCounter();
                               })
                           .withResourceProvider([](const juce::String& path) -> std::optional<oq::webview::Resource> {
                               if (path.upToFirstOccurrenceOf("?", false, false) != "/") return std::nullopt;
                               oq::webview::Resource r;
                               const std::string html(kPage);
                               r.data.resize(html.size());
                               std::memcpy(r.data.data(), html.data(), html.size());
                               r.mimeType = "text/html; charset=utf-8";
                               return r;
                           });
        oq::webview::Bridge::Settings settings;
        settings.storageFile = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                   .getChildFile("oq-web-view-smoke-" + juce::String(::getpid()) + ".json");
        view_ = new oq::webview::WebView(options, settings);
        view_->setSize(800, 456);
        setContentOwned(view_, true);
        setTopLeftPosition(0, 0);
        setVisible(true);
        startedAt_ = juce::Time::getMillisecondCounter();
        startTimer(100);
    }

    int result() const { return answered_ && saved_ ? 0 : 1; }

  private:
    void timerCallback() override {
        const auto now = juce::Time::getMillisecondCounter();
        // Half a second after the page's last call, for it to paint.
        const bool settled = settledAt_ != 0 && now - settledAt_ > 500;
        if (!settled && now - startedAt_ < 60000) return;
        stopTimer();
        saved_ = saveScreen(screenshot_);
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    juce::File screenshot_;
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
    makeWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI gui;
    int result = 1;
    {
        SmokeWindow window(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));
        juce::MessageManager::getInstance()->runDispatchLoop();
        result = window.result();
    }
    std::cout << (result == 0 ? "page answered; screenshot saved" : "no answer from the page") << std::endl;
    return result;
}
