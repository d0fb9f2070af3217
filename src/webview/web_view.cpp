#include "web_view.h"

#include <climits>

#include "helper_environment.h"
#include "helper_protocol.h"
#include "launcher.h"
#include "navigation.h"
#include "web_view_support.h"
#include "x_error_filter.h"

namespace oq::webview {

namespace {

constexpr int kTickMs = 250;
constexpr juce::uint32 kPingEveryMs = 1000;
// A closed window's helper has this long to leave by itself.
constexpr auto kCloseGrace = std::chrono::milliseconds(500);
// At close, a ping unanswered this long means the helper is not leaving by
// itself either: it is killed at once.
constexpr juce::uint32 kStuckAtCloseMs = 2000;

juce::uint32 nowMs() {
    return juce::Time::getMillisecondCounter();
}

juce::String fromUtf8(const std::string& text) {
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

} // namespace

// The helper's window, embedded. Painted in the page's background until the
// helper's window covers it; focus reaching it is passed on to the page.
class WebView::Plug : public juce::XEmbedComponent {
  public:
    Plug(unsigned long window, juce::Colour background)
        : juce::XEmbedComponent(window, true, false), background_(background) {}

    std::function<void()> focused;

    void paint(juce::Graphics& g) override { g.fillAll(background_); }
    void focusGained(FocusChangeType cause) override {
        juce::XEmbedComponent::focusGained(cause);
        if (focused) focused();
    }

  private:
    juce::Colour background_;
};

WebView::WebView(const oq::webview::Options& options) : WebView(options, Bridge::Settings{}) {}

WebView::WebView(const oq::webview::Options& options, Bridge::Settings bridgeSettings)
    : WebView(options, std::move(bridgeSettings), Settings{}) {}

WebView::WebView(const oq::webview::Options& options, Bridge::Settings bridgeSettings, Settings settings)
    : settings_(std::move(settings)),
      processes_(settings_.processes != nullptr ? *settings_.processes : HelperProcesses::get()),
      heard_(std::make_shared<std::atomic<juce::uint32>>(0)) {
    setOpaque(true);
    bridge_ = std::make_unique<Bridge>(watched(options), std::move(bridgeSettings));
    startedMs_ = lastTickMs_ = nowMs();
    if (!bridge_->isServing()) {
        fail("its bridge's server did not start");
        return;
    }
    startHelper(options.getUserAgent());
    goToRoot();
    updateVisibility();
    if (state_ != State::failed) startTimer(kTickMs);
}

// The helper's window is let go first (no request about it may follow the
// helper's end), then the helper is sent away, then the bridge goes: the
// page's stream ends and its secret stops answering.
WebView::~WebView() {
    stopTimer();
    const bool stuck = pingSentMs_ != 0 && nowMs() - pingSentMs_ >= kStuckAtCloseMs;
    letPlugGo();
    closeHelper(stuck ? std::chrono::milliseconds(0) : kCloseGrace);
    bridge_->revoke();
}

Options WebView::watched(const Options& options) {
    // Each native again under its name, noting the page's calls.
    Options out = options.withoutNativeFunctions();
    const juce::Component::SafePointer<WebView> safe(this);
    for (const auto& [name, function] : options.getNativeFunctions())
        // A named copy: clang 14 cannot capture a structured binding.
        out = out.withNativeFunction(name, [safe, native = function](const juce::Array<juce::var>& arguments,
                                                                     NativeFunctionCompletion completion) {
            if (WebView* view = safe.getComponent()) view->pageCalled();
            native(arguments, std::move(completion));
        });
    return out;
}

void WebView::startHelper(const juce::String& userAgent) {
    const juce::File program = settings_.helper != juce::File() ? settings_.helper : helperBesideThisModule();
    HelperProcesses::Launch launch;
    launch.program = program.getFullPathName().toStdString();
    launch.arguments.push_back("--background=#" + settings_.background.toDisplayString(false).toStdString());
    if (userAgent.isNotEmpty()) launch.arguments.push_back("--user-agent=" + userAgent.toStdString());
    launch.environment = helperEnvironment();

    // Events arrive on the helpers' thread and are handed to the message
    // thread; a view closed meanwhile drops them.
    const juce::Component::SafePointer<WebView> safe(this);
    HelperProcesses::Events events;
    events.message = [safe, heard = heard_](std::string message) {
        heard->store(nowMs());
        juce::MessageManager::callAsync([safe, message = std::move(message)] {
            if (WebView* view = safe.getComponent()) view->helperSaid(message);
        });
    };
    events.ended = [safe](std::string why) {
        juce::MessageManager::callAsync([safe, why = std::move(why)] {
            if (WebView* view = safe.getComponent()) view->fail(fromUtf8(why));
        });
    };
    const auto started = processes_.start(launch, std::move(events));
    if (started.id == 0) {
        fail(fromUtf8(started.error));
        return;
    }
    helper_ = started.id;
}

void WebView::send(const std::string& verb, const std::string& argument) {
    // A helper that is gone or has stopped reading shows in its end or its
    // answers; a message it cannot take is not a reason of its own.
    if (helper_ != 0) (void)processes_.send(helper_, helper::encode(verb, argument));
}

void WebView::goToRoot() {
    goToURL(bridge_->getResourceProviderRoot());
}

void WebView::goToURL(const juce::String& url) {
    // Asked again while that very load is under way (an editor that loads
    // the root the view already loads): the load goes on, not over.
    if (url.isEmpty() || url == loading_) return;
    loading_ = url;
    send("load", url.toStdString());
}

bool WebView::pageAboutToLoad(const juce::String& newURL) {
    switch (decideNavigation(bridge_->getResourceProviderRoot(), newURL)) {
    case Navigation::allow:
        return true;
    case Navigation::openInBrowser:
        if (openInBrowser)
            openInBrowser(newURL);
        else
            openExternalAddress(newURL);
        return false;
    case Navigation::refuse:
        return false;
    }
    return false;
}

void WebView::newWindowAttemptingToLoad(const juce::String& newURL) {
    (void)pageAboutToLoad(newURL);
}

void WebView::pageFinishedLoading(const juce::String&) {}

void WebView::helperSaid(const std::string& bytes) {
    if (state_ == State::failed) return;
    const auto message = helper::decode(bytes);
    if (!message) {
        fail("its helper sent a message that is not one");
        return;
    }
    const std::string& verb = message->verb;
    if (verb == "plug") {
        const auto window = helper::parseNumber(message->argument, ULONG_MAX);
        if (!window || *window == 0 || plug_ != nullptr) {
            fail("its helper named no window, or a second one");
            return;
        }
        embed(static_cast<unsigned long>(*window));
    } else if (verb == "navigate") {
        const auto pair = helper::splitPair(message->argument);
        if (!pair) return;
        const bool allowed = pageAboutToLoad(fromUtf8(pair->rest));
        send(allowed ? "allow" : "deny", pair->first);
    } else if (verb == "popup") {
        newWindowAttemptingToLoad(fromUtf8(message->argument));
    } else if (verb == "loaded") {
        loading_ = {};
        pageFinishedLoading(fromUtf8(message->argument));
    } else if (verb == "failed") {
        juce::Logger::writeToLog("Web view: " + fromUtf8(message->argument));
    } else if (verb == "crashed") {
        fail(fromUtf8(message->argument));
    }
    // "pong" and anything newer only show the helper is alive (heard_).
}

void WebView::pageCalled() {
    if (state_ != State::starting) return;
    state_ = State::showing;
}

void WebView::timerCallback() {
    const juce::uint32 now = nowMs();
    // Time the message thread was held elsewhere is no time the page or the
    // helper had to answer in.
    if (const juce::uint32 gap = now - lastTickMs_; gap > 4 * kTickMs) {
        startedMs_ += gap;
        if (pingSentMs_ != 0) pingSentMs_ += gap;
    }
    lastTickMs_ = now;

    if (state_ == State::starting) {
        if (now - startedMs_ >= static_cast<juce::uint32>(settings_.pageTimeoutMs))
            fail("the page made no call within " + juce::String(settings_.pageTimeoutMs / 1000.0, 1) + " s");
        return;
    }
    if (state_ != State::showing) return;
    // Answered when anything was heard since the ping went out.
    if (pingSentMs_ != 0 && static_cast<juce::int32>(heard_->load() - pingSentMs_) >= 0) pingSentMs_ = 0;
    if (pingSentMs_ != 0 && now - pingSentMs_ >= static_cast<juce::uint32>(settings_.answerTimeoutMs)) {
        fail("its helper stopped answering");
        return;
    }
    if (now - lastPingMs_ >= kPingEveryMs) {
        lastPingMs_ = now;
        if (pingSentMs_ == 0) pingSentMs_ = now;
        send("ping", std::to_string(++pings_));
    }
}

void WebView::fail(const juce::String& reason) {
    if (state_ == State::failed) return;
    state_ = State::failed;
    failure_ = reason;
    stopTimer();
    juce::Logger::writeToLog("Web view: gave up: " + reason);
    letPlugGo();
    closeHelper(std::chrono::milliseconds(0));
    bridge_->revoke();
    repaint();
    juce::MessageManager::callAsync([safe = juce::Component::SafePointer<WebView>(this), reason] {
        WebView* view = safe.getComponent();
        if (view == nullptr || !view->onFailure) return;
        // A copy: the callee may delete the view, and with it onFailure.
        const auto failed = view->onFailure;
        failed(reason);
    });
}

void WebView::closeHelper(std::chrono::milliseconds grace) {
    if (helper_ == 0) return;
    send("quit");
    processes_.close(helper_, grace);
    helper_ = 0;
}

void WebView::embed(unsigned long window) {
    // Before the first request about the window: the helper may be gone
    // already, and its window with it.
    guard_ = std::make_unique<ForeignWindowGuard>(window);
    plug_ = std::make_unique<Plug>(window, settings_.background);
    plug_->focused = [this] { send("focus"); };
    plug_->setBounds(getLocalBounds());
    updateVisibility();
    sendSize();
}

void WebView::letPlugGo() {
    if (plug_ == nullptr) return;
    plug_->focused = nullptr;
    // Unhooked first: after this no X event of the helper's window posts a
    // call to the embedding, and those already posted run before the
    // deletion posted here. The guard goes after the embedding, whose end
    // waits for the X server's last answer about the window. A deletion
    // that never runs (the message loop ended) leaks two small objects
    // rather than touching a closed display.
    plug_->removeClient();
    removeChildComponent(plug_.get());
    juce::MessageManager::callAsync([plug = plug_.release(), guard = guard_.release()] {
        delete plug;
        delete guard;
    });
}

void WebView::paint(juce::Graphics& g) {
    g.fillAll(settings_.background);
    // A window that replaces a failed view does it at once: no text to flash.
    if (state_ != State::failed || onFailure) return;
    g.setColour(settings_.background.contrasting(0.6f));
    g.setFont(juce::Font(15.0f));
    g.drawFittedText("This window could not show its page.", getLocalBounds().reduced(24), juce::Justification::centred,
                     2);
}

void WebView::resized() {
    if (plug_ != nullptr) plug_->setBounds(getLocalBounds());
    sendSize();
}

void WebView::sendSize() {
    if (helper_ == 0 || getWidth() <= 0 || getHeight() <= 0) return;
    // In device pixels, as the embedding sizes the helper's window.
    const double scale =
        getPeer() != nullptr ? getPeer()->getPlatformScaleFactor() * static_cast<double>(getDesktopScaleFactor()) : 1.0;
    send("size", std::to_string(juce::roundToInt(getWidth() * scale)) + " " +
                     std::to_string(juce::roundToInt(getHeight() * scale)));
}

void WebView::visibilityChanged() {
    updateVisibility();
}

void WebView::parentHierarchyChanged() {
    updateVisibility();
    sendSize();
}

void WebView::updateVisibility() {
    const bool showing = isShowing();
    bridge_->setVisible(showing);
    if (plug_ == nullptr) return;
    // The helper's window is an X window over this one: it is taken out of
    // the window while the view is hidden, or it would stay on screen.
    const bool attached = plug_->getParentComponent() == this;
    if (showing && !attached)
        addAndMakeVisible(*plug_);
    else if (!showing && attached)
        removeChildComponent(plug_.get());
}

} // namespace oq::webview
