// The windows of the instrument and the effect as a DAW opens them, with the
// real web view: WebKitGTK in the bundle's helper process, embedded into
// the window, on a virtual display with a D-Bus session and a keyring (the
// setting in which the old in-process web view froze the DAW for a minute).
//
// Each check waits for what it looks for (the page's first call and its
// layout reports in the plug-in's log, the page on screen), never for a
// fixed time.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "bundle_fixture.h"
#include "bundles.h"
#include "support/effect_fixture.h"
#include "support/scoped_env.h"
#include "vst3_host.h"
#include "window_checks.h"

namespace {

using oqtest::vst3::CapturedErrorOutput;
using oqtest::vst3::pumpUntil;
using oqtest::vst3::pumpUntilTheScreen;
using oqtest::vst3::shotOf;

using oqtest::vst3::Bundle;

const Bundle kBundles[] = {{"Instrument", OQ_INSTRUMENT_BUNDLE, "Orquilo Instrument"},
                           {"Fx", OQ_FX_BUNDLE, "Orquilo FX"}};

class WebWindow : public ::testing::TestWithParam<Bundle> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(oqtest::x11::makeWindowManagerAtoms()) << "these checks need a display (scripts/with-display.sh)";
        errors = std::make_unique<CapturedErrorOutput>(folders.root.getChildFile("stderr.txt"));
        loaded = oqtest::vst3::load(oqtest::vst3::bundleAt(GetParam().path));
        ASSERT_NE(loaded.instance, nullptr) << loaded.error;
    }
    void TearDown() override {
        loaded.instance.reset();
        // A closed window's helper leaves, or is killed, within a second.
        EXPECT_TRUE(pumpUntil([] { return oqtest::vst3::helperChildren().empty(); }, 10000));
        errors.reset();
    }

    juce::String started() const { return oqtest::vst3::pageStartedLine(GetParam().pluginName); }

    // Opens the window and waits for the page's first call; false when it
    // never came.
    bool openUntilThePageCalls(std::unique_ptr<oqtest::vst3::PluginWindow>& window) {
        const int before = errors->linesWith(started());
        window = std::make_unique<oqtest::vst3::PluginWindow>(*loaded.instance);
        if (window->editor() == nullptr) return false;
        return pumpUntil([&] { return errors->linesWith(started()) > before; });
    }

    // Everything an instance or its window writes stays in the test's folder.
    oqtest::vst3::BundleFolders folders{"oq-web-window"};
    oqtest::ScopedEnv webView{"OQ_HOST_NO_WEBVIEW", std::nullopt};
    oqtest::ScopedEnv pageTimeout{"OQ_WEB_VIEW_PAGE_TIMEOUT_MS", std::to_string(oqtest::vst3::kPageTimeoutMs)};
    std::unique_ptr<CapturedErrorOutput> errors;
    oqtest::vst3::Loaded loaded;
};

// The example instrument, or the test effect named as a musician would
// name it: a package for the page to show its faceplate.
juce::MemoryBlock packageChunk(bool instrument) {
    oqtest::vst3::PluginChunk chunk;
    chunk.version = "1.0.0";
    if (instrument) {
        chunk.plugin = "oqp_initsaw01";
        chunk.engineState = R"({"plugin":"oqp_initsaw01","params":{"cutoff":700}})";
        chunk.package = oqtest::vst3::zipFolder(juce::File(OQ_EXAMPLES_DIR).getChildFile("init-saw"));
    } else {
        auto effect = oqtest::colourEffect();
        effect.set("manifest.json", "/name", "Tape Echo");
        const std::vector<std::uint8_t> zip = effect.zip();
        chunk.plugin = "oqp_gainfx01";
        chunk.engineState = R"({"plugin":"oqp_gainfx01","params":{"mix":0.7}})";
        chunk.package = juce::MemoryBlock(zip.data(), zip.size());
    }
    return oqtest::vst3::writeChunk(chunk);
}

// The page's reports of its settled layouts, as the window's log keeps them
// ("<plug-in>: host page layout {...}"), oldest first.
std::vector<juce::var> layoutReports(const CapturedErrorOutput& errors, const juce::String& pluginName) {
    const juce::String prefix = pluginName + ": host page layout ";
    std::vector<juce::var> reports;
    for (const auto& line : juce::StringArray::fromLines(errors.text()))
        if (line.contains(prefix))
            reports.push_back(juce::JSON::parse(line.fromFirstOccurrenceOf(prefix, false, false)));
    return reports;
}

juce::StringArray namesIn(const juce::var& list) {
    juce::StringArray names;
    if (const auto* array = list.getArray())
        for (const auto& name : *array) names.add(name.toString());
    return names;
}

// The page shows what the project holds, and nothing bright covers the
// window on the way: the face and the helper's window are the page's own
// dark background until the page paints. Once the page says its layout has
// settled at the window's size, every control of the faceplate is in sight
// and none lies under the keys; the picture is taken then.
TEST_P(WebWindow, ShowsTheHostPageWithoutAFlash) {
    const bool instrument = juce::String(GetParam().name) == "Instrument";
    oqtest::vst3::restore(*loaded.instance, packageChunk(instrument));
    oqtest::vst3::PluginWindow window(*loaded.instance);
    ASSERT_NE(window.editor(), nullptr);
    double brightest = 0.0;
    oqtest::x11::Screenshot shot, previous;
    // The screen while the window opens, until the page has called in and drawn
    // what it was given: the faceplate (its knobs' or slider's green accent,
    // which the empty page has nowhere).
    const bool shown = pumpUntilTheScreen([&] {
        shot = shotOf(*window.editor());
        brightest = std::max(brightest, oqtest::vst3::brightShare(shot));
        if (errors->linesWith(started()) == 0 || shot.distinctColours() <= 32) return false;
        return std::count_if(shot.pixels.begin(), shot.pixels.end(), [](std::uint32_t p) {
                   const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
                   return g > r + 60 && g > b + 40;
               }) > 500;
    });
    EXPECT_TRUE(shown) << "the page never called in, or never showed";
    EXPECT_LT(brightest, 0.25) << "a bright frame covered the window while it opened";
    EXPECT_EQ(errors->linesWith("showing the native window"), 0);

    // The page's word that its layout settled at the window's size.
    const int width = window.editor()->getWidth(), height = window.editor()->getHeight();
    juce::var layout;
    const bool settled = pumpUntil([&] {
        for (const auto& report : layoutReports(*errors, GetParam().pluginName))
            if (static_cast<int>(report["width"]) == width && static_cast<int>(report["height"]) == height &&
                report["view"] == "plugin" && report.hasProperty("scale"))
                layout = report;
        return layout.isObject();
    });
    ASSERT_TRUE(settled) << "the page never said its faceplate settled at " << width << " x " << height << "\n"
                         << errors->text();
    EXPECT_EQ(width, 760);
    EXPECT_EQ(height, 640);
    EXPECT_GE(static_cast<int>(layout["controls"]), 4) << "the parameters, the preset bar and the power button";
    EXPECT_EQ(namesIn(layout["outOfSight"]).joinIntoString(", "), "") << "controls not wholly in sight";
    EXPECT_EQ(namesIn(layout["underKeys"]).joinIntoString(", "), "") << "controls under the keys";
    EXPECT_FALSE(static_cast<bool>(layout["scrolls"])) << "the faceplate scrolls at the window's first size";
    EXPECT_GE(static_cast<double>(layout["scale"]), 0.8);

    // The picture, for review, once what the page laid out is on the screen
    // and standing still.
    EXPECT_TRUE(pumpUntilTheScreen([&] {
        previous = std::move(shot);
        shot = shotOf(*window.editor());
        return shot.pixels == previous.pixels;
    }));
    const char* picture = instrument ? "instrument-window.png" : "effect-window.png";
    EXPECT_TRUE(oqtest::x11::savePng(shot, juce::File(OQ_WINDOW_SHOTS).getChildFile(picture)));
}

// Ten windows, each until its page called in: no helper, thread or
// descriptor is left behind, and the plug-in still plays.
TEST_P(WebWindow, OpensAndClosesTenTimesWithoutLeaks) {
    auto& p = *loaded.instance;
    const auto openAndClose = [&] {
        std::unique_ptr<oqtest::vst3::PluginWindow> window;
        EXPECT_TRUE(openUntilThePageCalls(window));
        EXPECT_EQ(oqtest::vst3::helperChildren().size(), 1u);
        window.reset();
        EXPECT_EQ(p.getActiveEditor(), nullptr);
        EXPECT_TRUE(pumpUntil([] { return oqtest::vst3::helperChildren().empty(); }, 10000));
    };
    EXPECT_EQ(oqtest::vst3::leftBehindByTenWindows(openAndClose), "");
    EXPECT_EQ(errors->linesWith("showing the native window"), 0);
    EXPECT_EQ(oqtest::vst3::silenceProblem(p), "");
}

// Whether the pixel at (x, y) stands out from the ones above and below it
// (a horizontal line, not a gradient or a flat backdrop).
bool onALine(const oqtest::x11::Screenshot& shot, int x, int y) {
    const auto apart = [](std::uint32_t a, std::uint32_t b) {
        for (int shift = 0; shift <= 16; shift += 8)
            if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) > 8)
                return true;
        return false;
    };
    return apart(shot.at(x, y), shot.at(x, y - 1)) && apart(shot.at(x, y), shot.at(x, y + 1));
}

// The DAW resizes the window: the helper's window follows, so the line
// under the page's top bar runs to the new right edge (where the window's
// own backdrop has none).
TEST_P(WebWindow, FollowsTheDawsResize) {
    std::unique_ptr<oqtest::vst3::PluginWindow> window;
    ASSERT_TRUE(openUntilThePageCalls(window));
    auto* editor = window->editor();
    const auto lineReachesTheRightEdge = [&] {
        const auto shot = shotOf(*editor);
        if (shot.width != editor->getWidth() || shot.width < 16 || shot.height < 100) return false;
        for (int y = 20; y < 90; ++y)
            if (onALine(shot, 8, y)) return onALine(shot, shot.width - 8, y);
        return false;
    };
    for (const auto& size : {std::pair{1100, 800}, std::pair{700, 500}}) {
        editor->setSize(size.first, size.second);
        EXPECT_TRUE(pumpUntilTheScreen(lineReachesTheRightEdge)) << size.first << " x " << size.second;
    }
    window.reset();
}

// A helper that dies takes only its page with it: the window says why in
// the log and goes on with its native interface (its top bar on screen).
TEST_P(WebWindow, FallsBackToTheNativeWindowWhenTheHelperDies) {
    std::unique_ptr<oqtest::vst3::PluginWindow> window;
    ASSERT_TRUE(openUntilThePageCalls(window));
    const auto helpers = oqtest::vst3::helperChildren();
    ASSERT_EQ(helpers.size(), 1u);
    ASSERT_EQ(::kill(helpers[0], SIGKILL), 0);
    ASSERT_TRUE(pumpUntil([&] { return errors->linesWith("showing the native window") == 1; }));
    EXPECT_EQ(errors->linesWith("was ended by signal KILL"), 2) << "the view's reason, and the editor's";
    // The native window's top bar (its colour) across the window's top.
    const juce::uint32 bar = 0x24272d;
    EXPECT_TRUE(pumpUntilTheScreen([&] {
        const auto shot = shotOf(*window->editor());
        return shot.width > 0 && shot.at(shot.width / 2, 4) == bar && shot.at(4, 40) == bar;
    })) << "the native window never showed";
    window.reset();
}

INSTANTIATE_TEST_SUITE_P(Bundles, WebWindow, ::testing::ValuesIn(kBundles),
                         oqtest::vst3::bundleTestName<::testing::TestParamInfo<Bundle>>);

// The loop a musician's evening is: a hundred opens of the instrument's
// window, each closed once its page called in. Every one must show the page
// (the old web view never finished about one open in five).
class WebWindowLoop : public WebWindow {};

TEST_P(WebWindowLoop, ShowsThePageOnEveryOneOfAHundredOpens) {
    int missed = 0;
    for (int i = 0; i < 100; ++i) {
        std::unique_ptr<oqtest::vst3::PluginWindow> window;
        if (!openUntilThePageCalls(window)) ++missed;
        window.reset();
        ASSERT_TRUE(pumpUntil([] { return oqtest::vst3::helperChildren().empty(); }, 10000)) << "open " << i;
    }
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(errors->linesWith("showing the native window"), 0);
}

INSTANTIATE_TEST_SUITE_P(Bundles, WebWindowLoop, ::testing::Values(kBundles[0]),
                         oqtest::vst3::bundleTestName<::testing::TestParamInfo<Bundle>>);

} // namespace
