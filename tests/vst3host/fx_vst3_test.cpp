// Load checks of the effect's VST3 bundle as a DAW sees it: identity and
// category, no MIDI, 64 slots and the bypass, tail and layouts, pass-through
// before any package through the real wrapper, the state into a fresh
// instance, and the effect beside the instrument in one process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bundle_test.h"
#include "support/effect_fixture.h"
#include "support/track_layouts.h"

namespace {

using Set = juce::AudioChannelSet;

using oqtest::vst3::layoutOf;
using oqtest::vst3::restore;

// The test effect in a chunk, its "mix" at 0.7.
juce::MemoryBlock effectChunk() {
    const std::vector<std::uint8_t> zip = oqtest::colourEffect().zip();
    oqtest::vst3::PluginChunk chunk;
    chunk.plugin = "oqp_gainfx01";
    chunk.version = "1.0.0";
    chunk.engineState = R"({"plugin":"oqp_gainfx01","params":{"mix":0.7}})";
    chunk.package = juce::MemoryBlock(zip.data(), zip.size());
    return oqtest::vst3::writeChunk(chunk);
}

// The example instrument in a chunk, its cutoff at 700 Hz.
juce::MemoryBlock instrumentChunk() {
    oqtest::vst3::PluginChunk chunk;
    chunk.plugin = "oqp_initsaw01";
    chunk.version = "1.0.0";
    chunk.engineState = R"({"plugin":"oqp_initsaw01","params":{"cutoff":700}})";
    chunk.package = oqtest::vst3::zipFolder(juce::File(OQ_EXAMPLES_DIR).getChildFile("init-saw"));
    return oqtest::vst3::writeChunk(chunk);
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The noise renderNoiseAndNote feeds, laid out as it lays out its output.
std::vector<float> noiseInput(int blocks, int firstBlock = 0) {
    std::vector<float> in;
    for (int b = firstBlock; b < firstBlock + blocks; ++b)
        for (int c = 0; c < 2; ++c) {
            const std::vector<float> block = oqtest::vst3::noiseBlock(b, c);
            in.insert(in.end(), block.begin(), block.end());
        }
    return in;
}

using FxVst3 = oqtest::vst3::BundleTest;

TEST_F(FxVst3, DescriptionWithoutMidi) {
    expectIdentity({.name = "Orquilo FX", .category = "Fx", .tailSeconds = 4.0, .inputs = 2, .outputs = 2});
}

// s01 to s64, then "bypass", flagged as the bypass parameter, and nothing
// after them: without a MIDI input the wrapper adds no controller parameters.
TEST_F(FxVst3, SixtyFourSlotsAndTheBypass) {
    const auto& params = loaded.instance->getParameters();
    ASSERT_EQ(params.size(), 65);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(params.getUnchecked(i)->getName(100), "P" + juce::String(i + 1));
    juce::AudioProcessorParameter* bypass = loaded.instance->getBypassParameter();
    ASSERT_NE(bypass, nullptr);
    EXPECT_EQ(bypass, params[64]);
    EXPECT_EQ(bypass->getName(100), "Bypass");
    EXPECT_EQ(bypass->getDefaultValue(), 0.0f);
}

TEST_F(FxVst3, AcceptsMonoOrStereoNoWiderInThanOut) {
    for (const oqtest::LayoutCase& c : oqtest::trackLayoutCases()) {
        SCOPED_TRACE(c.describe());
        EXPECT_EQ(oqtest::vst3::prepare(*loaded.instance, layoutOf(c.in, c.out), 48000, 512), c.accepted);
    }
}

// Before any package the wrapper hands the input back untouched, stereo and
// mono into stereo, under a moving transport.
TEST_F(FxVst3, PassesAudioThroughBeforeAnyPackage) {
    auto& p = *loaded.instance;
    oqtest::vst3::ScriptedPlayHead head;
    p.setPlayHead(&head);
    ASSERT_TRUE(oqtest::vst3::prepare(p, layoutOf(Set::stereo(), Set::stereo()), 48000, 512));
    EXPECT_TRUE(sameBits(oqtest::vst3::renderNoiseAndNote(p, 8), noiseInput(8)));

    ASSERT_TRUE(oqtest::vst3::prepare(p, layoutOf(Set::mono(), Set::stereo()), 48000, 512));
    const std::vector<float> mono = oqtest::vst3::renderNoiseAndNote(p, 4);
    const std::vector<float> in = noiseInput(4);
    for (std::size_t b = 0; b < 4; ++b) {
        const auto left = in.begin() + static_cast<std::ptrdiff_t>(b * 1024);
        const std::vector<float> expected(left, left + 512);
        const auto got = mono.begin() + static_cast<std::ptrdiff_t>(b * 1024);
        EXPECT_TRUE(sameBits({got, got + 512}, expected)) << "left, block " << b;
        EXPECT_TRUE(sameBits({got + 512, got + 1024}, expected)) << "right, block " << b;
    }
    p.setPlayHead(nullptr);
}

// The effect's state into a fresh instance: the same parameter values, and
// from the same history the same bits.
TEST_F(FxVst3, StateRoundTripsIntoAFreshInstance) {
    auto& a = *loaded.instance;
    ASSERT_TRUE(oqtest::vst3::prepare(a, layoutOf(Set::stereo(), Set::stereo()), 48000, 512));
    restore(a, effectChunk());
    EXPECT_EQ(a.getParameters().getUnchecked(0)->getName(100), "Mix");
    a.getParameters().getUnchecked(0)->setValueNotifyingHost(0.4f);
    // The DAW's value reaches the engine over silence, leaving no history.
    juce::AudioBuffer<float> silence(2, 512);
    juce::MidiBuffer none;
    for (int i = 0; i < 2; ++i) {
        silence.clear();
        a.processBlock(silence, none);
    }

    const juce::MemoryBlock saved = oqtest::vst3::state(a);
    auto fresh = oqtest::vst3::load(bundle());
    ASSERT_NE(fresh.instance, nullptr) << fresh.error;
    auto& b = *fresh.instance;
    ASSERT_TRUE(oqtest::vst3::prepare(b, layoutOf(Set::stereo(), Set::stereo()), 48000, 512));
    b.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    for (int i = 0; i < 2; ++i) {
        silence.clear();
        b.processBlock(silence, none);
    }
    for (int i = 0; i < 65; ++i)
        EXPECT_EQ(b.getParameters().getUnchecked(i)->getValue(), a.getParameters().getUnchecked(i)->getValue()) << i;

    const std::vector<float> ra = oqtest::vst3::renderNoiseAndNote(a, 16);
    const std::vector<float> rb = oqtest::vst3::renderNoiseAndNote(b, 16);
    EXPECT_TRUE(sameBits(ra, rb));
    EXPECT_FALSE(sameBits(ra, noiseInput(16)));
    for (const float v : ra) ASSERT_TRUE(std::isfinite(v));
}

// The instrument and the effect in one process, each with its package: every
// block of each is what that bundle renders alone in a process of its own
// (the render tool), though their engines and hosts run side by side.
TEST_F(FxVst3, BesideTheInstrumentEachRendersAsAlone) {
    constexpr int kBlocks = 24;
    const juce::File folder = folders.root.getChildFile("renders");
    ASSERT_TRUE(folder.createDirectory());
    const auto alone = [&](const juce::File& bundleFile, const juce::MemoryBlock& chunk, const juce::String& name) {
        const juce::File stateFile = folder.getChildFile(name + ".state");
        const juce::File output = folder.getChildFile(name + ".f32");
        const juce::MemoryBlock state = oqtest::vst3::asHostState(chunk);
        EXPECT_TRUE(stateFile.replaceWithData(state.getData(), state.getSize()));
        juce::ChildProcess tool;
        EXPECT_TRUE(
            tool.start(juce::StringArray{OQ_VST3_RENDER, bundleFile.getFullPathName(), stateFile.getFullPathName(),
                                         juce::String(kBlocks), output.getFullPathName()},
                       juce::ChildProcess::wantStdErr));
        const juce::String errors = tool.readAllProcessOutput();
        EXPECT_EQ(tool.getExitCode(), 0u) << errors;
        juce::MemoryBlock bytes;
        output.loadFileAsData(bytes);
        const auto* samples = static_cast<const float*>(bytes.getData());
        return std::vector<float>(samples, samples + bytes.getSize() / sizeof(float));
    };
    const juce::File instrumentBundle = oqtest::vst3::bundleAt(OQ_INSTRUMENT_BUNDLE);
    const std::vector<float> fxAlone = alone(bundle(), effectChunk(), "fx");
    const std::vector<float> instrumentAlone = alone(instrumentBundle, instrumentChunk(), "instrument");
    ASSERT_EQ(fxAlone.size(), static_cast<std::size_t>(kBlocks * 1024));
    ASSERT_EQ(instrumentAlone.size(), fxAlone.size());

    auto& fx = *loaded.instance;
    auto other = oqtest::vst3::load(instrumentBundle);
    ASSERT_NE(other.instance, nullptr) << other.error;
    auto& instrument = *other.instance;
    ASSERT_TRUE(oqtest::vst3::prepare(fx, fx.getBusesLayout(), 48000.0, 512));
    ASSERT_TRUE(oqtest::vst3::prepare(instrument, instrument.getBusesLayout(), 48000.0, 512));
    restore(fx, effectChunk());
    restore(instrument, instrumentChunk());

    std::vector<float> fxTogether, instrumentTogether;
    for (int b = 0; b < kBlocks; ++b) {
        const std::vector<float> f = oqtest::vst3::renderNoiseAndNote(fx, 1, b);
        const std::vector<float> i = oqtest::vst3::renderNoiseAndNote(instrument, 1, b);
        fxTogether.insert(fxTogether.end(), f.begin(), f.end());
        instrumentTogether.insert(instrumentTogether.end(), i.begin(), i.end());
    }
    EXPECT_TRUE(sameBits(fxTogether, fxAlone));
    EXPECT_TRUE(sameBits(instrumentTogether, instrumentAlone));
    // Both really played: the effect changed its input, the instrument sounded.
    EXPECT_FALSE(sameBits(fxTogether, noiseInput(kBlocks)));
    float peak = 0.0f;
    for (const float v : instrumentTogether) peak = std::max(peak, std::abs(v));
    EXPECT_GT(peak, 0.01f);
}

} // namespace
