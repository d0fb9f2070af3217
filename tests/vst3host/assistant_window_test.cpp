// The assistant's window as a DAW opens it, through JUCE's VST3 hosting on a
// virtual display.
//   With the real web view (WebKitGTK): the page compiled into the bundle
//     asks app_info (the bridge's one-line trace on the error output says
//     so) and the window shows the page (screenshot left in
//     OQ_WINDOW_SHOT); ten opens and closes leave no threads or descriptors
//     behind.
//   With the web view switched off: the window says what it needs in plain
//     text, at its size, and ten opens and closes leave nothing behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <map>
#include <string>

#include "support/scoped_env.h"
#include "support/x_screen.h"
#include "vst3_host.h"
#include "window_checks.h"

namespace {

using oqtest::vst3::CapturedErrorOutput;
using oqtest::vst3::entriesIn;

// The bridge's trace when a window's page makes its first call.
const juce::String kStarted = "Orquilo: page started (app_info)";

class AssistantWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(oqtest::x11::makeWindowManagerAtoms()) << "these checks need a display (scripts/with-display.sh)";
        folder.createDirectory();
    }
    void TearDown() override { folder.deleteRecursively(); }

    // Opens the window, lets `whileOpen` look at it, closes it.
    void openAndClose(juce::AudioPluginInstance& p, const std::function<void(juce::AudioProcessorEditor&)>& whileOpen) {
        {
            oqtest::vst3::PluginWindow window(p);
            ASSERT_NE(window.editor(), nullptr);
            whileOpen(*window.editor());
        }
        EXPECT_EQ(p.getActiveEditor(), nullptr);
        oqtest::vst3::pump(30);
    }

    // Ten windows after a first one (which starts what lives as long as the
    // process: JUCE's timer thread, the fonts, the job pool) leave at most a
    // little slack of threads and descriptors: one left behind per window
    // would be nine.
    void checkTenWindowsLeaveNothing(juce::AudioPluginInstance& p,
                                     const std::function<void(juce::AudioProcessorEditor&)>& whileOpen) {
        openAndClose(p, whileOpen);
        const int threads = entriesIn("/proc/self/task"), descriptors = entriesIn("/proc/self/fd");
        for (int i = 0; i < 10; ++i) openAndClose(p, whileOpen);
        // Threads that end a moment after their window: waited for, not timed.
        for (int i = 0; i < 50 && entriesIn("/proc/self/task") > threads + 2; ++i) oqtest::vst3::pump(100);
        EXPECT_LE(entriesIn("/proc/self/task"), threads + 2);
        EXPECT_LE(entriesIn("/proc/self/fd"), descriptors + 2) << openDescriptors();
    }

    // What the open descriptors are, for a failure's message.
    static std::string openDescriptors() {
        std::map<std::string, int> kinds;
        for (const auto& f : juce::File("/proc/self/fd").findChildFiles(juce::File::findFiles, false))
            ++kinds[f.getLinkedTarget().getFileName().upToFirstOccurrenceOf("[", false, false).toStdString()];
        std::string text = "open:";
        for (const auto& [kind, n] : kinds) text += " " + kind + " x" + std::to_string(n);
        return text;
    }

    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("oq-assistant-window-" + juce::String(::getpid()));
    // Everything an instance or its window writes stays in the test's folder.
    oqtest::ScopedEnv home{"HOME", folder.getChildFile("home").getFullPathName().toStdString()};
    oqtest::ScopedEnv data{"XDG_DATA_HOME", folder.getChildFile("data").getFullPathName().toStdString()};
    oqtest::ScopedEnv cache{"XDG_CACHE_HOME", folder.getChildFile("cache").getFullPathName().toStdString()};
    oqtest::ScopedEnv slots{"OQ_SLOTS_DIR", folder.getChildFile("slots").getFullPathName().toStdString()};
};

TEST_F(AssistantWindow, ShowsThePageWithWebView) {
    const oqtest::ScopedEnv webView("OQ_HOST_NO_WEBVIEW", std::nullopt);
    CapturedErrorOutput errors(folder.getChildFile("stderr.txt"));
    auto loaded = oqtest::vst3::load(juce::File(OQ_VST3_BUNDLE));
    ASSERT_NE(loaded.instance, nullptr) << loaded.error;
    openAndClose(*loaded.instance, [&](juce::AudioProcessorEditor& editor) {
        EXPECT_EQ(editor.getWidth(), 1200);
        EXPECT_EQ(editor.getHeight(), 760);
        EXPECT_TRUE(errors.waitFor(kStarted)) << "the page never asked app_info";
        // Time for the page to draw its sign-in screen.
        oqtest::vst3::pump(1500);
        const auto area = editor.getScreenBounds();
        const auto shot = oqtest::x11::grabScreen(area.getX(), area.getY(), area.getWidth(), area.getHeight());
        ASSERT_EQ(shot.width, area.getWidth());
        // Text on the page's background, not a blank window or a bare frame.
        EXPECT_GT(shot.distinctColours(), 32u);
        EXPECT_EQ(shot.at(4, 4), 0x080809u) << "the page's background";
        EXPECT_TRUE(oqtest::vst3::savePng(shot, juce::File(OQ_WINDOW_SHOT)));
    });
    loaded.instance.reset();
}

TEST_F(AssistantWindow, TenWindowsWithWebViewLeaveNothing) {
    const oqtest::ScopedEnv webView("OQ_HOST_NO_WEBVIEW", std::nullopt);
    CapturedErrorOutput errors(folder.getChildFile("stderr.txt"));
    auto loaded = oqtest::vst3::load(juce::File(OQ_VST3_BUNDLE));
    ASSERT_NE(loaded.instance, nullptr) << loaded.error;
    // Each window's page starts: its view and its bridge really ran.
    checkTenWindowsLeaveNothing(*loaded.instance, [&](juce::AudioProcessorEditor&) {
        const int before = errors.count(kStarted);
        EXPECT_TRUE(errors.waitFor(kStarted, before + 1)) << "window " << before + 1;
    });
    EXPECT_EQ(errors.count(kStarted), 11);
    loaded.instance.reset();
}

TEST_F(AssistantWindow, TenWindowsWithoutWebViewLeaveNothing) {
    const oqtest::ScopedEnv webView("OQ_HOST_NO_WEBVIEW", "1");
    auto loaded = oqtest::vst3::load(juce::File(OQ_VST3_BUNDLE));
    ASSERT_NE(loaded.instance, nullptr) << loaded.error;
    checkTenWindowsLeaveNothing(*loaded.instance, [](juce::AudioProcessorEditor& editor) {
        EXPECT_EQ(editor.getWidth(), 1200);
        EXPECT_EQ(editor.getHeight(), 760);
        // Drawn: the message's text on the window's background (waited for,
        // with a hang guard: a loaded machine draws late).
        oqtest::x11::Screenshot shot;
        for (int i = 0; i < 100; ++i) {
            oqtest::vst3::pump(20);
            shot = oqtest::x11::grabScreen(0, 0, editor.getWidth(), editor.getHeight());
            if (shot.distinctColours() > 2u) break;
        }
        EXPECT_GT(shot.distinctColours(), 2u);
        EXPECT_EQ(shot.at(4, 4), 0x0b0b10u);
    });
}

} // namespace
