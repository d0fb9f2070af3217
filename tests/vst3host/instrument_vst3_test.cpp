// Load checks of the instrument's VST3 bundle as a DAW sees it: identity,
// parameters, state chunks that bring a package (embedded, or from the
// library), MIDI to audio, and the state into a fresh instance.
#include <gtest/gtest.h>

#include <cmath>

#include "bundle_test.h"

namespace {

using oqtest::vst3::restore;

// The example package as a zip archive.
juce::MemoryBlock examplePackage() {
    return oqtest::vst3::zipFolder(juce::File(OQ_EXAMPLES_DIR).getChildFile("init-saw"));
}

// A chunk as the plug-in writes it, naming the example package and a cutoff
// of 700 Hz; `embed` puts the package itself in it.
juce::MemoryBlock chunk(bool embed) {
    oqtest::vst3::PluginChunk chunk;
    chunk.plugin = "oqp_initsaw01";
    chunk.version = "1.0.0";
    chunk.engineState = R"({"plugin":"oqp_initsaw01","params":{"cutoff":700}})";
    if (embed) chunk.package = examplePackage();
    return oqtest::vst3::writeChunk(chunk);
}

juce::AudioProcessor::BusesLayout stereoOut() {
    return oqtest::vst3::outputOnly(juce::AudioChannelSet::stereo());
}

// The fixed render of one note (the instrument clears the noise it is
// handed): both channels, one after the other.
std::vector<float> render(juce::AudioPluginInstance& p, int blocks) {
    return oqtest::vst3::renderNoiseAndNote(p, blocks);
}

using InstrumentVst3 = oqtest::vst3::BundleTest;

TEST_F(InstrumentVst3, Description) {
    expectIdentity({.name = "Orquilo Instrument",
                    .category = "Instrument|Synth",
                    .instrument = true,
                    .midiIn = true,
                    .tailSeconds = 2.0,
                    .inputs = 0,
                    .outputs = 2});
}

// s01 to s64, then "bypass", flagged as the bypass parameter. The wrapper
// adds its hidden MIDI controller parameters after them (VST3 brings
// controllers, pitch bend and pressure to a plug-in only that way).
TEST_F(InstrumentVst3, SixtyFiveParameters) {
    auto& p = *loaded.instance;
    const auto& params = p.getParameters();
    ASSERT_GE(params.size(), 65);
    for (int i = 65; i < params.size(); ++i)
        ASSERT_TRUE(params.getUnchecked(i)->getName(100).startsWith("MIDI CC "))
            << i << " " << params.getUnchecked(i)->getName(100);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(params.getUnchecked(i)->getName(100), "P" + juce::String(i + 1));
    juce::AudioProcessorParameter* bypass = p.getBypassParameter();
    ASSERT_NE(bypass, nullptr);
    EXPECT_EQ(bypass, params[64]);
    EXPECT_EQ(bypass->getName(100), "Bypass");
    EXPECT_EQ(bypass->getDefaultValue(), 0.0f);
}

// A chunk embedding the package loads it: the slot names follow, the state's
// value arrives, and the package is copied into the library.
TEST_F(InstrumentVst3, EmbeddedPackageLoadsFromTheChunk) {
    auto& p = *loaded.instance;
    ASSERT_TRUE(oqtest::vst3::prepare(p, stereoOut(), 48000, 512));
    restore(p, chunk(true));
    const auto& params = p.getParameters();
    EXPECT_EQ(params.getUnchecked(0)->getName(100), "Cutoff");
    EXPECT_EQ(params.getUnchecked(1)->getName(100), "Release");
    EXPECT_EQ(params.getUnchecked(2)->getName(100), "Wave");
    EXPECT_EQ(params.getUnchecked(3)->getName(100), "P4");
    EXPECT_EQ(params.getUnchecked(2)->getText(1.0f, 100), "Square");
    EXPECT_EQ(params.getUnchecked(0)
                  ->getText(params.getUnchecked(0)->getValue(), 100)
                  .upToFirstOccurrenceOf(" ", false, false),
              "700");
    EXPECT_TRUE(library.getChildFile("Plugins/oqp_initsaw01-1.0.0.oq").existsAsFile());
}

// A chunk without the package finds the library's copy, here under the name
// a sync gives it.
TEST_F(InstrumentVst3, LibraryCopyLoadsFromTheChunk) {
    const juce::MemoryBlock package = examplePackage();
    const juce::File synced = library.getChildFile("Plugins/init-saw-1.0.0.oq");
    synced.getParentDirectory().createDirectory();
    ASSERT_TRUE(synced.replaceWithData(package.getData(), package.getSize()));

    auto& p = *loaded.instance;
    ASSERT_TRUE(oqtest::vst3::prepare(p, stereoOut(), 48000, 512));
    restore(p, chunk(false));
    EXPECT_EQ(p.getParameters().getUnchecked(0)->getName(100), "Cutoff");
    EXPECT_EQ(p.getParameters().getUnchecked(2)->getName(100), "Wave");
}

// MIDI in, audible and finite audio out; then the state into a fresh
// instance gives the same values and the same bits.
TEST_F(InstrumentVst3, MidiRendersAndStateRoundTrips) {
    auto& a = *loaded.instance;
    ASSERT_TRUE(oqtest::vst3::prepare(a, stereoOut(), 48000, 512));
    restore(a, chunk(true));
    a.getParameters().getUnchecked(2)->setValueNotifyingHost(1.0f); // square
    a.getParameters().getUnchecked(1)->setValueNotifyingHost(0.3f);
    (void)render(a, 1); // the DAW's values reach the engine

    const juce::MemoryBlock saved = oqtest::vst3::state(a);
    auto fresh = oqtest::vst3::load(bundle());
    ASSERT_NE(fresh.instance, nullptr) << fresh.error;
    auto& b = *fresh.instance;
    ASSERT_TRUE(oqtest::vst3::prepare(b, stereoOut(), 48000, 512));
    b.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    (void)render(b, 1); // the same history as the first instance

    for (int i = 0; i < 65; ++i)
        EXPECT_EQ(b.getParameters().getUnchecked(i)->getValue(), a.getParameters().getUnchecked(i)->getValue()) << i;

    const std::vector<float> ra = render(a, 16);
    const std::vector<float> rb = render(b, 16);
    float peak = 0.0f;
    for (const float v : ra) {
        ASSERT_TRUE(std::isfinite(v));
        peak = std::max(peak, std::abs(v));
    }
    EXPECT_GT(peak, 0.01f);
    EXPECT_EQ(ra, rb);
}

} // namespace
