// The web view's side of its helper, with a stand-in helper (fake_helper.cpp,
// no display): navigations go through the view's rule, the root is loaded
// once, and the view gives up (once, with the reason, the helper killed)
// when the helper cannot start or ends, when the page does not call in or
// when the helper stops answering. Every wait is on a condition; its limit
// only guards against a hang.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "webview/bridge_fixture.h"
#include "webview/helper_processes.h"
#include "webview/navigation.h"
#include "webview/web_view.h"

namespace juce {
// JUCE's Linux message loop step (juce_linux_Messaging.cpp).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace {

using oq::webview::WebView;

// Runs the message loop until `condition` holds; false after 20 s.
template <typename F> bool pumpUntil(F condition) {
    const auto end = juce::Time::getMillisecondCounter() + 20000;
    while (!condition()) {
        if (juce::Time::getMillisecondCounter() > end) return false;
        if (!juce::dispatchNextMessageOnSystemQueue(true)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The view with its rule's answers recorded instead of a browser opened.
class RecordingView : public WebView {
  public:
    using WebView::WebView;
    bool pageAboutToLoad(const juce::String& url) override {
        asked.add(url);
        return oq::webview::decideNavigation(getResourceProviderRoot(), url) == oq::webview::Navigation::allow;
    }
    juce::StringArray asked;
};

class WebViewHelper : public ::testing::Test {
  protected:
    WebViewHelper() {
        folder.deleteRecursively();
        folder.createDirectory();
    }
    ~WebViewHelper() override {
        view.reset();
        // Whatever the view left behind is gone, or the test fails here.
        EXPECT_TRUE(pumpUntil([&] { return processes.running() == 0; }));
        folder.deleteRecursively();
    }

    // A view whose helper is the stand-in in `mode`, started through a
    // script (the view adds its own arguments after these).
    void open(const std::string& mode, const std::string& more = {}, int pageTimeoutMs = 10000,
              int answerTimeoutMs = 5000) {
        const juce::File script = folder.getChildFile("helper.sh");
        script.replaceWithText("#!/bin/sh\nexec '" + juce::String(OQ_FAKE_HELPER) + "' " + mode +
                                   " '--log=" + log.getFullPathName() + "' " + more + " \"$@\"\n",
                               false, false, "\n");
        ::chmod(script.getFullPathName().toRawUTF8(), 0700);
        openWith(script, pageTimeoutMs, answerTimeoutMs);
    }
    void openWith(const juce::File& helper, int pageTimeoutMs, int answerTimeoutMs) {
        WebView::Settings settings;
        settings.helper = helper;
        settings.processes = &processes;
        settings.pageTimeoutMs = pageTimeoutMs;
        settings.answerTimeoutMs = answerTimeoutMs;
        oq::webview::Bridge::Settings bridge;
        bridge.storageFile = folder.getChildFile("storage.json");
        const auto options =
            oq::webview::Options{}
                .withNativeIntegrationEnabled()
                .withNativeFunction("hello", [](const juce::Array<juce::var>&,
                                                oq::webview::NativeFunctionCompletion done) { done("hi"); })
                .withResourceProvider([](const juce::String& path) -> std::optional<oq::webview::Resource> {
                    if (path != "/") return std::nullopt;
                    const std::string html = "<!DOCTYPE html><title>t</title>";
                    oq::webview::Resource page;
                    page.data.resize(html.size());
                    std::memcpy(page.data.data(), html.data(), html.size());
                    page.mimeType = "text/html";
                    return page;
                });
        view = std::make_unique<RecordingView>(options, bridge, settings);
        view->onFailure = [this](const juce::String& reason) { failures.add(reason); };
    }

    // The status of a request for the page at a root the view had, asked
    // from another thread while this one runs the message loop (the bridge
    // serves files from the message thread).
    static int statusAt(int port, const juce::String& root) {
        const auto text = root.toStdString();
        auto answer = std::async(std::launch::async, [port, path = text.substr(text.find('/', 7))] {
            return oqwebtest::rawRequest(port, "GET", path, {{"Host", "127.0.0.1:" + std::to_string(port)}}).status;
        });
        pumpUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return answer.get();
    }

    // What the helper was told, one message a line.
    juce::StringArray told() const { return juce::StringArray::fromLines(log.loadFileAsString().trimEnd()); }

    // The page's first native call, as the page's bootstrap makes it.
    void pageCalls() {
        const int port = view->getBridge().port();
        const auto root = view->getResourceProviderRoot().toStdString();
        const auto path = root.substr(root.find('/', 7));
        oqwebtest::PageStream page(port, path);
        ASSERT_GT(page.pageId(), 0);
        const std::string host = "127.0.0.1:" + std::to_string(port);
        const auto answer = oqwebtest::rawRequest(
            port, "POST", path + "__juce__/message",
            {{"Host", host}, {"Origin", "http://" + host}, {"X-Oq-Page", std::to_string(page.pageId())}},
            R"({"eventId":"__juce__invoke","payload":{"name":"hello","params":[],"resultId":1}})");
        ASSERT_EQ(answer.status, 204);
        ASSERT_TRUE(pumpUntil([&] { return view->getState() != WebView::State::starting; }));
    }

    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("oq-web-view-test-" + juce::String(::getpid()));
    juce::File log = folder.getChildFile("told.txt");
    oq::webview::HelperProcesses processes;
    std::unique_ptr<RecordingView> view;
    juce::StringArray failures;
};

TEST_F(WebViewHelper, PutsEveryNavigationToTheRuleAndOpensNoWindow) {
    open("obey", "--ask=about:blank --ask=https://example.com/x --ask=file:///etc/passwd "
                 "--ask=http://127.0.0.1:1/ --popup=https://example.com/new");
    const auto root = view->getResourceProviderRoot();
    // The editor loads the root again at once: one load goes out.
    view->goToRoot();
    // Asked first (ids 1 to 4), then the root the view loads (id 5).
    ASSERT_TRUE(pumpUntil([&] { return told().contains("allow 5"); })) << told().joinIntoString("|");
    juce::StringArray decisions;
    for (const auto& line : told())
        if (!line.startsWith("size")) decisions.add(line);
    EXPECT_EQ(decisions.joinIntoString("|"), "load " + root + "|allow 1|deny 2|deny 3|deny 4|allow 5");
    EXPECT_EQ(view->asked.joinIntoString("|"), "about:blank|https://example.com/x|file:///etc/passwd|"
                                               "http://127.0.0.1:1/|https://example.com/new|" +
                                                   root);
    EXPECT_EQ(view->getState(), WebView::State::starting);
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(WebViewHelper, GivesUpOnceWithTheReasonAndKillsTheHelper) {
    struct Case {
        const char* mode;
        int pageTimeoutMs;
        const char* reason;
    };
    const Case cases[] = {
        {"silent", 300, "the page made no call within 0.3 s"},
        {"exit=127", 10000, "is WebKitGTK installed?"},
        {"abort", 10000, "was ended by signal ABRT"},
        {"linger", 10000, "closed its connection and was killed"},
    };
    for (const auto& c : cases) {
        failures.clear();
        open(c.mode, {}, c.pageTimeoutMs);
        const int port = view->getBridge().port();
        const juce::String root = view->getResourceProviderRoot();
        ASSERT_TRUE(pumpUntil([&] { return !failures.isEmpty(); })) << c.mode;
        EXPECT_TRUE(failures[0].contains(c.reason)) << c.mode << ": " << failures[0];
        EXPECT_EQ(view->getState(), WebView::State::failed) << c.mode;
        EXPECT_EQ(view->getFailure(), failures[0]) << c.mode;
        EXPECT_TRUE(pumpUntil([&] { return processes.running() == 0; })) << c.mode;
        // The page's secret no longer answers (it serves "/" while up).
        EXPECT_NE(statusAt(port, root), 200) << c.mode;
        EXPECT_EQ(failures.size(), 1) << c.mode;
        view.reset();
    }
    // No helper program at all.
    failures.clear();
    openWith(folder.getChildFile("no-such-helper"), 10000, 5000);
    ASSERT_TRUE(pumpUntil([&] { return !failures.isEmpty(); }));
    EXPECT_TRUE(failures[0].contains("could not start")) << failures[0];
}

TEST_F(WebViewHelper, StaysWhileTheHelperAnswersAndGivesUpWhenItStops) {
    open("obey", {}, 300, 400);
    pageCalls();
    EXPECT_EQ(view->getState(), WebView::State::showing);
    // Three pings answered, and the page time-out long past: still showing.
    ASSERT_TRUE(pumpUntil([&] { return told().contains("ping 3"); }));
    EXPECT_EQ(view->getState(), WebView::State::showing);
    EXPECT_TRUE(failures.isEmpty());
    view.reset();

    open("mute", {}, 300, 400);
    pageCalls();
    ASSERT_TRUE(pumpUntil([&] { return !failures.isEmpty(); }));
    EXPECT_EQ(failures[0], "its helper stopped answering");
}

TEST_F(WebViewHelper, ClosingSendsTheHelperAwayAndKillsOneThatStays) {
    for (const char* mode : {"obey", "stubborn"}) {
        open(mode);
        ASSERT_TRUE(pumpUntil([&] { return told().size() >= 1; })) << mode;
        view.reset();
        ASSERT_TRUE(pumpUntil([&] { return processes.running() == 0; })) << mode;
        EXPECT_TRUE(told().contains("quit")) << mode;
        EXPECT_TRUE(failures.isEmpty()) << mode;
    }
}

} // namespace
