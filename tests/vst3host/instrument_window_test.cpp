// The instrument's window as a DAW opens it, with the real web view
// (WebKitGTK) on a virtual display: the host page, served by the window's
// bridge, starts and reaches the editor through its oqInit native (the
// editor's one-line trace on the error output says so), and the window
// shows it. The screenshot is left in the build folder (OQ_WINDOW_SHOT).
#include <gtest/gtest.h>

#include <unistd.h>

#include "bundle_fixture.h"
#include "support/scoped_env.h"
#include "support/x_screen.h"
#include "vst3_host.h"
#include "window_checks.h"

namespace {

using oqtest::vst3::CapturedErrorOutput;
using oqtest::vst3::savePng;

TEST(InstrumentWindow, ShowsTheHostPageThroughTheBridge) {
    ASSERT_TRUE(oqtest::x11::makeWindowManagerAtoms()) << "this check needs a display (scripts/with-display.sh)";
    const oqtest::vst3::BundleFolders folders("oq-instrument-window");
    const oqtest::ScopedEnv webView("OQ_HOST_NO_WEBVIEW", std::nullopt);
    {
        CapturedErrorOutput errors(folders.root.getChildFile("stderr.txt"));
        auto loaded = oqtest::vst3::load(juce::File(OQ_VST3_BUNDLE));
        ASSERT_NE(loaded.instance, nullptr) << loaded.error;
        // The example instrument, so that the page has a faceplate to show.
        oqtest::vst3::PluginChunk chunk;
        chunk.plugin = "oqp_initsaw01";
        chunk.version = "1.0.0";
        chunk.engineState = R"({"plugin":"oqp_initsaw01","params":{"cutoff":700}})";
        chunk.package = oqtest::vst3::zipFolder(juce::File(OQ_EXAMPLES_DIR).getChildFile("init-saw"));
        oqtest::vst3::restore(*loaded.instance, oqtest::vst3::writeChunk(chunk));
        {
            oqtest::vst3::PluginWindow window(*loaded.instance);
            ASSERT_NE(window.editor(), nullptr);
            const juce::String started = "Orquilo Instrument: host page started";
            EXPECT_TRUE(errors.waitFor(started)) << "the page never called oqInit";
            // Time for the page to draw what oqInit gave it.
            oqtest::vst3::pump(2000);

            const auto area = window.editor()->getScreenBounds();
            const oqtest::x11::Screenshot shot =
                oqtest::x11::grabScreen(area.getX(), area.getY(), area.getWidth(), area.getHeight());
            ASSERT_EQ(shot.width, area.getWidth());
            ASSERT_EQ(shot.height, area.getHeight());
            // A page with text and controls on it, not a blank window (one
            // colour) nor a frame with a bare background.
            EXPECT_GT(shot.distinctColours(), 32u);
            const juce::File png(OQ_WINDOW_SHOT);
            EXPECT_TRUE(savePng(shot, png)) << png.getFullPathName();
        }
        loaded.instance.reset();
    }
}

} // namespace
