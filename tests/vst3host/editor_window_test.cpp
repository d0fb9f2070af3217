// The windows of the instrument and the effect as a DAW opens them, through
// JUCE's VST3 hosting on a virtual display, with the web view off (the
// native interface): ten opens and closes leave no threads or descriptors
// behind and the plug-in still plays, and the window's size follows the
// DAW within the editor's limits and is kept in the plug-in's state.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

#include "bundle_fixture.h"
#include "support/scoped_env.h"
#include "support/x_screen.h"
#include "vst3_host.h"
#include "window_checks.h"

namespace {

using oqtest::vst3::Bundle;
using oqtest::vst3::entriesIn;

const Bundle kBundles[] = {{"Instrument", OQ_INSTRUMENT_BUNDLE}, {"Fx", OQ_FX_BUNDLE}};

// A state that brings no package, only a window size.
void restoreWindowSize(juce::AudioPluginInstance& p, int width, int height) {
    oqtest::vst3::PluginChunk chunk;
    chunk.editorWidth = width;
    chunk.editorHeight = height;
    oqtest::vst3::restore(p, oqtest::vst3::writeChunk(chunk));
}

class EditorWindow : public ::testing::TestWithParam<Bundle> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(oqtest::x11::makeWindowManagerAtoms()) << "these checks need a display (scripts/with-display.sh)";
        ASSERT_TRUE(juce::File(GetParam().path).isDirectory()) << GetParam().path;
        loaded = oqtest::vst3::load(juce::File(GetParam().path));
        ASSERT_NE(loaded.instance, nullptr) << loaded.error;
        ASSERT_TRUE(loaded.instance->hasEditor());
    }
    void TearDown() override { loaded.instance.reset(); }

    // Everything an instance or its window writes stays in the test's folder,
    // and the window shows the native interface.
    oqtest::vst3::BundleFolders folders{"oq-editor-vst3"};
    oqtest::ScopedEnv noWebView{"OQ_HOST_NO_WEBVIEW", "1"};
    oqtest::vst3::Loaded loaded;
};

TEST_P(EditorWindow, OpensAndClosesTenTimesWithoutLeaks) {
    auto& p = *loaded.instance;
    const auto openAndClose = [&] {
        {
            oqtest::vst3::PluginWindow window(p);
            EXPECT_NE(window.editor(), nullptr);
            // The editor is attached and drawn: the native interface, not
            // the host's black frame alone. A busy machine draws late, so
            // the screen is read until it shows (a hang guard of 10 s).
            std::size_t colours = 0;
            for (int waited = 0; waited < 10000 && colours <= 2u; waited += 30) {
                oqtest::vst3::pump(30);
                colours = oqtest::x11::grabScreen(0, 0, window.getWidth(), window.getHeight()).distinctColours();
            }
            EXPECT_GT(colours, 2u);
        }
        EXPECT_EQ(p.getActiveEditor(), nullptr);
        oqtest::vst3::pump(30);
    };
    // The first window starts what lives as long as the process (JUCE's
    // timer thread, the fonts); what is counted is after that.
    openAndClose();
    const int threads = entriesIn("/proc/self/task"), descriptors = entriesIn("/proc/self/fd");
    for (int i = 1; i < 10; ++i) openAndClose();
    // A window that left one thread or one descriptor behind would have
    // left nine; a little slack covers threads that end a moment late.
    EXPECT_LE(entriesIn("/proc/self/task"), threads + 2);
    EXPECT_LE(entriesIn("/proc/self/fd"), descriptors + 2);

    // The plug-in still plays after its windows: silence in, silence out,
    // no NaN from state the windows touched.
    juce::AudioProcessor::BusesLayout layout = p.getBusesLayout();
    ASSERT_TRUE(oqtest::vst3::prepare(p, layout, 48000.0, 512));
    juce::AudioBuffer<float> buffer(std::max(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), 512);
    buffer.clear();
    juce::MidiBuffer midi;
    p.processBlock(buffer, midi);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        EXPECT_EQ(buffer.findMinMax(c, 0, 512), juce::Range<float>()) << "channel " << c;
    p.releaseResources();
}

// The window opens at the size the state holds, kept within 600 x 420 ..
// 2400 x 1600.
TEST_P(EditorWindow, OpensAtTheStoredSizeWithinTheLimits) {
    struct Case {
        int storedW, storedH, openW, openH;
    };
    for (const Case c : {Case{760, 640, 760, 640}, Case{1000, 700, 1000, 700}, Case{5000, 100, 2400, 420},
                         Case{10, 9000, 600, 1600}}) {
        restoreWindowSize(*loaded.instance, c.storedW, c.storedH);
        oqtest::vst3::PluginWindow window(*loaded.instance);
        ASSERT_NE(window.editor(), nullptr);
        oqtest::vst3::pump(30);
        EXPECT_EQ(window.editor()->getWidth(), c.openW) << c.storedW << " x " << c.storedH;
        EXPECT_EQ(window.editor()->getHeight(), c.openH) << c.storedW << " x " << c.storedH;
    }
}

// The DAW resizes the window: the plug-in clamps the size to its limits, the
// window takes the clamped size, and the state keeps it for the next window.
TEST_P(EditorWindow, FollowsTheDawsResizeWithinTheLimits) {
    struct Case {
        int askedW, askedH, gotW, gotH;
    };
    auto& p = *loaded.instance;
    {
        oqtest::vst3::PluginWindow window(p);
        ASSERT_NE(window.editor(), nullptr);
        oqtest::vst3::pump(30);
        for (const Case c : {Case{1100, 800, 1100, 800}, Case{300, 200, 600, 420}, Case{3000, 2000, 2400, 1600},
                             Case{900, 500, 900, 500}}) {
            window.editor()->setSize(c.askedW, c.askedH);
            oqtest::vst3::pump(30);
            EXPECT_EQ(window.editor()->getWidth(), c.gotW) << c.askedW << " x " << c.askedH;
            EXPECT_EQ(window.editor()->getHeight(), c.gotH) << c.askedW << " x " << c.askedH;
            const auto state = oqtest::vst3::chunkOf(p);
            ASSERT_NE(state, nullptr);
            EXPECT_EQ(state->getIntAttribute("editorW"), c.gotW);
            EXPECT_EQ(state->getIntAttribute("editorH"), c.gotH);
        }
    }
    oqtest::vst3::PluginWindow again(p);
    ASSERT_NE(again.editor(), nullptr);
    oqtest::vst3::pump(30);
    EXPECT_EQ(again.editor()->getWidth(), 900);
    EXPECT_EQ(again.editor()->getHeight(), 500);
}

INSTANTIATE_TEST_SUITE_P(Bundles, EditorWindow, ::testing::ValuesIn(kBundles),
                         [](const ::testing::TestParamInfo<Bundle>& bundle) { return std::string(bundle.param.name); });

} // namespace
