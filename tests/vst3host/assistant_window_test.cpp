// The assistant's window as a DAW opens it, through JUCE's VST3 hosting on a
// virtual display with a D-Bus session and a keyring (scripts/with-display.sh).
//   With the real web view (WebKitGTK in the bundle's helper process): the
//     page compiled into the bundle asks app_info (the bridge's one-line
//     trace on the error output says so) and the window shows the page
//     without a bright flash (screenshot left in OQ_WINDOW_SHOT); ten opens
//     and closes leave no helper, thread or descriptor behind; a helper that
//     dies leaves the window with its plain message.
//   With the web view switched off: the window says what it needs in plain
//     text, at its size, and ten opens and closes leave nothing behind.
// Each check waits for what it looks for, never for a fixed time.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "bundle_fixture.h"
#include "support/scoped_env.h"
#include "support/x_screen.h"
#include "vst3_host.h"
#include "window_checks.h"

namespace {

using oqtest::vst3::CapturedErrorOutput;
using oqtest::vst3::helperChildren;
using oqtest::vst3::pumpUntil;
using oqtest::vst3::pumpUntilTheScreen;
using oqtest::vst3::shotOf;

// The bridge's trace when a window's page makes its first call.
const juce::String kStarted = "Orquilo: page started (app_info)";
// The editor's line when its web view gave up.
const juce::String kFellBack = "Orquilo: showing the window's plain message";
// The page's background, and the window's own behind its plain message.
constexpr std::uint32_t kPageBackground = 0x080809, kWindowBackground = 0x0b0b10;

class AssistantWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(oqtest::x11::makeWindowManagerAtoms()) << "these checks need a display (scripts/with-display.sh)";
        errors = std::make_unique<CapturedErrorOutput>(folders.root.getChildFile("stderr.txt"));
        loaded = oqtest::vst3::load(oqtest::vst3::bundleAt(OQ_VST3_BUNDLE));
        ASSERT_NE(loaded.instance, nullptr) << loaded.error;
    }
    void TearDown() override {
        loaded.instance.reset();
        // A closed window's helper leaves, or is killed, within a second.
        EXPECT_TRUE(pumpUntil([] { return helperChildren().empty(); }, 10000));
        errors.reset();
    }

    // Opens the window, lets `whileOpen` look at it, closes it.
    void openAndClose(const std::function<void(juce::AudioProcessorEditor&)>& whileOpen) {
        auto& p = *loaded.instance;
        {
            oqtest::vst3::PluginWindow window(p);
            ASSERT_NE(window.editor(), nullptr);
            whileOpen(*window.editor());
        }
        EXPECT_EQ(p.getActiveEditor(), nullptr);
    }

    // Waits for the page of the window just opened to call in (the trace
    // once more than `before`).
    bool pageCalledIn(int before) const {
        return pumpUntil([&] { return errors->linesWith(kStarted) > before; });
    }

    // Everything an instance or its window writes stays in the test's folder.
    oqtest::vst3::BundleFolders folders{"oq-assistant-window"};
    oqtest::ScopedEnv home{"HOME", folders.root.getChildFile("home").getFullPathName().toStdString()};
    oqtest::ScopedEnv cache{"XDG_CACHE_HOME", folders.root.getChildFile("cache").getFullPathName().toStdString()};
    std::unique_ptr<CapturedErrorOutput> errors;
    oqtest::vst3::Loaded loaded;
};

class AssistantWebWindow : public AssistantWindow {
  protected:
    oqtest::ScopedEnv webView{"OQ_HOST_NO_WEBVIEW", std::nullopt};
    oqtest::ScopedEnv pageTimeout{"OQ_WEB_VIEW_PAGE_TIMEOUT_MS", std::to_string(oqtest::vst3::kPageTimeoutMs)};
};

// Whether text shows in the middle of the window (where the page puts its
// sign-in card), not only in its header.
bool textInTheMiddle(const oqtest::x11::Screenshot& shot) {
    int bright = 0;
    for (int y = shot.height / 3; y < shot.height * 2 / 3; ++y)
        for (int x = shot.width / 4; x < shot.width * 3 / 4; ++x) {
            const std::uint32_t p = shot.at(x, y);
            if (((p >> 16) & 0xff) > 180 && ((p >> 8) & 0xff) > 180 && (p & 0xff) > 180) ++bright;
        }
    return bright > 100;
}

// The page's sign-in screen on its own background, and nothing bright
// covers the window on the way: the face and the helper's window are dark
// until the page paints.
TEST_F(AssistantWebWindow, ShowsThePageWithoutAFlash) {
    openAndClose([&](juce::AudioProcessorEditor& editor) {
        EXPECT_EQ(editor.getWidth(), 1200);
        EXPECT_EQ(editor.getHeight(), 760);
        double brightest = 0.0;
        oqtest::x11::Screenshot shot, previous;
        // The screen while the window opens, until the page has called in and
        // its sign-in screen stands still on its background.
        const bool shown = pumpUntilTheScreen([&] {
            previous = std::move(shot);
            shot = shotOf(editor);
            brightest = std::max(brightest, oqtest::vst3::brightShare(shot));
            return errors->linesWith(kStarted) == 1 && shot.width == editor.getWidth() &&
                   shot.at(4, 4) == kPageBackground && textInTheMiddle(shot) && shot.pixels == previous.pixels;
        });
        EXPECT_TRUE(shown) << "the page never asked app_info, or never showed";
        EXPECT_LT(brightest, 0.25) << "a bright frame covered the window while it opened";
        EXPECT_TRUE(oqtest::vst3::savePng(shot, juce::File(OQ_WINDOW_SHOT)));
    });
    EXPECT_EQ(errors->linesWith(kFellBack), 0);
}

// Each of ten windows runs its page (its view and its bridge really ran)
// with its own helper; nothing is left behind, and the plug-in still plays.
TEST_F(AssistantWebWindow, TenWindowsLeaveNothing) {
    const auto window = [&] {
        openAndClose([&](juce::AudioProcessorEditor&) {
            const int before = errors->linesWith(kStarted);
            EXPECT_TRUE(pageCalledIn(before)) << "window " << before + 1;
            EXPECT_EQ(helperChildren().size(), 1u);
        });
        EXPECT_TRUE(pumpUntil([] { return helperChildren().empty(); }, 10000));
    };
    EXPECT_EQ(oqtest::vst3::leftBehindByTenWindows(window), "");
    EXPECT_EQ(errors->linesWith(kStarted), 10);
    EXPECT_EQ(errors->linesWith(kFellBack), 0);
    EXPECT_EQ(oqtest::vst3::silenceProblem(*loaded.instance), "");
}

// A helper that dies takes only its page with it: the window says why in
// the log and shows its plain message on its own background.
TEST_F(AssistantWebWindow, ShowsItsMessageWhenTheHelperDies) {
    openAndClose([&](juce::AudioProcessorEditor& editor) {
        ASSERT_TRUE(pageCalledIn(0));
        const auto helpers = helperChildren();
        ASSERT_EQ(helpers.size(), 1u);
        ASSERT_EQ(::kill(helpers[0], SIGKILL), 0);
        ASSERT_TRUE(pumpUntil([&] { return errors->linesWith(kFellBack) == 1; }));
        EXPECT_EQ(errors->linesWith("was ended by signal KILL"), 2) << "the view's reason, and the editor's";
        EXPECT_TRUE(pumpUntilTheScreen([&] {
            const auto shot = shotOf(editor);
            return shot.width > 0 && shot.at(4, 4) == kWindowBackground && shot.distinctColours() > 2;
        })) << "the message never showed";
    });
}

// With the web view off: the plain message at the window's size, drawn.
TEST_F(AssistantWindow, TenWindowsWithoutWebViewLeaveNothing) {
    const oqtest::ScopedEnv webView("OQ_HOST_NO_WEBVIEW", "1");
    const auto window = [&] {
        openAndClose([](juce::AudioProcessorEditor& editor) {
            EXPECT_EQ(editor.getWidth(), 1200);
            EXPECT_EQ(editor.getHeight(), 760);
            EXPECT_TRUE(pumpUntilTheScreen([&] {
                const auto shot = shotOf(editor);
                return shot.width > 0 && shot.at(4, 4) == kWindowBackground && shot.distinctColours() > 2;
            })) << "the message never showed";
        });
    };
    EXPECT_EQ(oqtest::vst3::leftBehindByTenWindows(window), "");
    EXPECT_TRUE(helperChildren().empty());
}

} // namespace
