// A window's web view: the page of its own bridge, shown by a helper
// process (WebKitGTK in a GTK plug, helper/web_view_helper.cpp) whose window
// is embedded here (XEmbed). GTK and WebKit never run in the DAW's process.
//
// It owns the bridge (so the bridge's secret is revoked with the window),
// loads the bridge's root, keeps the page loaded while hidden (events pause,
// answers still arrive) and applies the navigation rule through
// pageAboutToLoad: its root and "about:blank" load, https opens in the
// user's browser, nothing else loads; a page's request for a new window is
// put to the same rule and never opens one.
//
// Nothing here waits for the helper. The constructor starts it and returns;
// until the helper's window arrives the view is a plain face in the page's
// background colour. The view gives up (state failed, the reason logged,
// onFailure called) when the helper cannot start or ends, when the page has
// made no native call within the page time-out, or when, once the page is
// up, the helper stops answering. Closing sends the helper away and never
// waits; a helper still there half a second later is killed, one that had
// stopped answering at once.
//
// Editors hold one (or derive from it; pageAboutToLoad and
// pageFinishedLoading stay overridable). Message thread.
#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <atomic>
#include <memory>

#include "bridge.h"
#include "helper_processes.h"
#include "web_view_support.h"
#include "x_error_filter.h"

namespace oq::webview {

class WebView : public juce::Component, private juce::Timer {
  public:
    // The view's own settings (the bridge has its own).
    struct Settings {
        // The helper program; empty: the one beside this module.
        juce::File helper;
        // Shown until the page paints; the pages' own background.
        juce::Colour background{0xff0e0e11};
        // The page's first native call must come within this time.
        int pageTimeoutMs = defaultPageTimeoutMs();
        // Once the page is up, the helper must answer within this time.
        int answerTimeoutMs = 5000;
        // Where the helper runs; null: the module's own helper processes.
        HelperProcesses* processes = nullptr;
    };

    enum class State { starting, showing, failed };

    explicit WebView(const oq::webview::Options& options);
    WebView(const oq::webview::Options& options, Bridge::Settings bridgeSettings);
    WebView(const oq::webview::Options& options, Bridge::Settings bridgeSettings, Settings settings);
    ~WebView() override;

    Bridge& getBridge() { return *bridge_; }
    EventSink& getEventSink() { return *bridge_; }
    // The bridge's root; empty when its server did not start.
    juce::String getResourceProviderRoot() const { return bridge_->getResourceProviderRoot(); }
    // Loads the root (again, once the last load finished); nothing when the
    // server did not start.
    void goToRoot();
    // Loads an address; it passes pageAboutToLoad like any navigation. The
    // address being loaded is not asked for twice.
    void goToURL(const juce::String& url);

    // Whether the view may load `newURL` in place (the rule above).
    virtual bool pageAboutToLoad(const juce::String& newURL);
    // A page's request for a window of its own, which never opens: put to
    // pageAboutToLoad's rule, which may open the address in the user's
    // browser.
    virtual void newWindowAttemptingToLoad(const juce::String& newURL);
    virtual void pageFinishedLoading(const juce::String& url);

    State getState() const { return state_; }
    // Why the view gave up; empty unless failed.
    const juce::String& getFailure() const { return failure_; }
    // Called once when the view gives up, with the reason, from a posted
    // call: the callee may delete the view.
    std::function<void(const juce::String& reason)> onFailure;
    // How the rule's web addresses are opened in the user's browser; the
    // face sets its editor's, which keeps the window's launch limit
    // (launch_limit.h). Empty: openExternalAddress (launcher.h).
    std::function<bool(const juce::String& address)> openInBrowser;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

  private:
    class Plug;

    Options watched(const Options& options);
    void startHelper(const juce::String& userAgent);
    void send(const std::string& verb, const std::string& argument = {});
    void helperSaid(const std::string& message);
    void pageCalled();
    void fail(const juce::String& reason);
    void closeHelper(std::chrono::milliseconds grace);
    void embed(unsigned long window);
    void letPlugGo();
    void updateVisibility();
    void sendSize();
    void timerCallback() override;

    Settings settings_;
    std::unique_ptr<Bridge> bridge_;
    HelperProcesses& processes_;
    HelperProcesses::Id helper_ = 0;
    std::unique_ptr<ForeignWindowGuard> guard_;
    std::unique_ptr<Plug> plug_;
    State state_ = State::starting;
    juce::String failure_;
    juce::String loading_; // the address last asked for, until it loaded
    // When anything last came from the helper, stamped on arrival (on the
    // helpers' thread), so a busy message thread is not taken for a silent
    // helper.
    std::shared_ptr<std::atomic<juce::uint32>> heard_;
    juce::uint32 startedMs_ = 0;
    juce::uint32 lastTickMs_ = 0;
    juce::uint32 lastPingMs_ = 0;
    // The oldest ping not yet answered; 0 when none.
    juce::uint32 pingSentMs_ = 0;
    unsigned long long pings_ = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WebView)
};

} // namespace oq::webview
