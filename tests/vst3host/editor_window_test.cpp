// The windows of the instrument and the effect as a DAW opens them, through
// JUCE's VST3 hosting on a virtual display, with the web view off (the
// native interface): ten opens and closes leave no threads or descriptors
// behind and the plug-in still plays, and the window's size follows the
// DAW within the editor's limits and is kept in the plug-in's state.
#include <gtest/gtest.h>

#include <memory>

#include "bundle_fixture.h"
#include "bundles.h"
#include "support/scoped_env.h"
#include "support/x_screen.h"
#include "vst3_host.h"
#include "window_checks.h"

namespace {

using oqtest::vst3::Bundle;

const Bundle kBundles[] = {{"Instrument", OQ_INSTRUMENT_BUNDLE, "Orquilo Instrument"},
                           {"Fx", OQ_FX_BUNDLE, "Orquilo FX"}};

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
        const juce::File bundle = oqtest::vst3::bundleAt(GetParam().path);
        ASSERT_TRUE(bundle.isDirectory()) << bundle.getFullPathName();
        loaded = oqtest::vst3::load(bundle);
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
            // the host's black frame alone.
            EXPECT_TRUE(oqtest::vst3::pumpUntilTheScreen([&] {
                return oqtest::x11::grabScreen(0, 0, window.getWidth(), window.getHeight()).distinctColours() > 2;
            })) << "the window never drew";
        }
        EXPECT_EQ(p.getActiveEditor(), nullptr);
    };
    EXPECT_EQ(oqtest::vst3::leftBehindByTenWindows(openAndClose), "");
    EXPECT_EQ(oqtest::vst3::silenceProblem(p), "");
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
        const auto* editor = window.editor();
        EXPECT_TRUE(oqtest::vst3::pumpUntil([&] {
            return editor->getWidth() == c.openW && editor->getHeight() == c.openH;
        })) << c.storedW
            << " x " << c.storedH << " opened at " << editor->getWidth() << " x " << editor->getHeight();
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
        auto* editor = window.editor();
        for (const Case c : {Case{1100, 800, 1100, 800}, Case{300, 200, 600, 420}, Case{3000, 2000, 2400, 1600},
                             Case{900, 500, 900, 500}}) {
            editor->setSize(c.askedW, c.askedH);
            EXPECT_TRUE(oqtest::vst3::pumpUntil([&] {
                return editor->getWidth() == c.gotW && editor->getHeight() == c.gotH;
            })) << c.askedW
                << " x " << c.askedH << " became " << editor->getWidth() << " x " << editor->getHeight();
            const auto state = oqtest::vst3::chunkOf(p);
            ASSERT_NE(state, nullptr);
            EXPECT_EQ(state->getIntAttribute("editorW"), c.gotW);
            EXPECT_EQ(state->getIntAttribute("editorH"), c.gotH);
        }
    }
    oqtest::vst3::PluginWindow again(p);
    ASSERT_NE(again.editor(), nullptr);
    const auto* reopened = again.editor();
    EXPECT_TRUE(oqtest::vst3::pumpUntil([&] { return reopened->getWidth() == 900 && reopened->getHeight() == 500; }))
        << reopened->getWidth() << " x " << reopened->getHeight();
}

INSTANTIATE_TEST_SUITE_P(Bundles, EditorWindow, ::testing::ValuesIn(kBundles),
                         oqtest::vst3::bundleTestName<::testing::TestParamInfo<Bundle>>);

} // namespace
