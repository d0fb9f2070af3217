// The fixture of a bundle's load checks: one instance of the bundle under
// test (OQ_VST3_BUNDLE, set per test program) loaded as a DAW loads it, with
// the library and the slot files of every instance in the test's own folder.
#pragma once

#include <gtest/gtest.h>

#include "bundle_fixture.h"
#include "vst3_host.h"

namespace oqtest::vst3 {

class BundleTest : public ::testing::Test {
  protected:
    static juce::File bundle() { return bundleAt(OQ_VST3_BUNDLE); }

    void SetUp() override {
        ASSERT_TRUE(bundle().isDirectory()) << bundle().getFullPathName();
        loaded = load(bundle());
        ASSERT_NE(loaded.instance, nullptr) << loaded.error;
    }
    // The instance goes before its folders.
    void TearDown() override { loaded.instance.reset(); }

    // What a DAW reads of a bundle before it plays it; every Orquilo bundle
    // is version 1.0.0 by Orquilo, a VST3, and sends no MIDI.
    struct Identity {
        juce::String name, category;
        bool instrument = false, midiIn = false;
        double tailSeconds = 0.0;
        int inputs = 0, outputs = 0;
    };
    void expectIdentity(const Identity& expected) const {
        const juce::PluginDescription& d = loaded.description;
        EXPECT_EQ(d.name, expected.name);
        EXPECT_EQ(d.manufacturerName, "Orquilo");
        EXPECT_EQ(d.version, "1.0.0");
        EXPECT_EQ(d.pluginFormatName, "VST3");
        EXPECT_EQ(d.isInstrument, expected.instrument);
        EXPECT_EQ(d.category, expected.category);
        const juce::AudioPluginInstance& p = *loaded.instance;
        EXPECT_EQ(p.acceptsMidi(), expected.midiIn);
        EXPECT_FALSE(p.producesMidi());
        EXPECT_EQ(p.getTailLengthSeconds(), expected.tailSeconds);
        EXPECT_EQ(p.getTotalNumInputChannels(), expected.inputs);
        EXPECT_EQ(p.getTotalNumOutputChannels(), expected.outputs);
    }

    BundleFolders folders{"oq-vst3-test"};
    const juce::File& library = folders.library;
    Loaded loaded;
};

} // namespace oqtest::vst3
