// Load checks of the instrument's VST3 bundle as a DAW sees it: identity,
// parameters, state chunks that bring a package (embedded, or from the
// library), MIDI to audio, and the state into a fresh instance.
#include "vst3_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

juce::File bundle() {
    return juce::File(OQ_VST3_BUNDLE);
}

// The example package as a zip archive.
juce::MemoryBlock examplePackage() {
    const juce::File folder = juce::File(OQ_EXAMPLES_DIR).getChildFile("init-saw");
    juce::ZipFile::Builder zip;
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, true, "*"))
        zip.addFile(file, 9, file.getRelativePathFrom(folder).replaceCharacter('\\', '/'));
    juce::MemoryOutputStream out;
    zip.writeToStream(out, nullptr);
    return out.getMemoryBlock();
}

// A chunk as the plug-in writes it, naming the example package and a cutoff
// of 700 Hz; `embed` puts the package itself in it.
juce::MemoryBlock chunk(bool embed) {
    juce::XmlElement xml("OQHOST");
    xml.setAttribute("format", "1");
    xml.setAttribute("editorW", 760);
    xml.setAttribute("editorH", 640);
    xml.setAttribute("plugin", "oqp_initsaw01");
    xml.setAttribute("version", "1.0.0");
    xml.setAttribute("state", R"({"plugin":"oqp_initsaw01","params":{"cutoff":700}})");
    if (embed) {
        const juce::MemoryBlock package = examplePackage();
        xml.createNewChildElement("OQ")->addTextElement(juce::Base64::toBase64(package.getData(), package.getSize()));
    }
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(xml, block);
    return block;
}

// What a DAW hands the instrument's component, in the test host's own state
// format (JUCE's hosting keeps the component's chunk as its "IComponent").
juce::MemoryBlock asHostState(const juce::MemoryBlock& pluginChunk) {
    juce::XmlElement state("VST3PluginState");
    state.createNewChildElement("IComponent")->addTextElement(pluginChunk.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(state, block);
    return block;
}

void restore(juce::AudioPluginInstance& p, const juce::MemoryBlock& pluginChunk) {
    const juce::MemoryBlock block = asHostState(pluginChunk);
    p.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

juce::AudioProcessor::BusesLayout stereoOut() {
    juce::AudioProcessor::BusesLayout l;
    l.outputBuses.add(juce::AudioChannelSet::stereo());
    return l;
}

// Blocks of 512 with one note at the start; both channels, one after the other.
std::vector<float> render(juce::AudioPluginInstance& p, int blocks) {
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b) {
        juce::AudioBuffer<float> buffer(2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        if (b == 0) midi.addEvent(juce::MidiMessage::noteOn(1, 57, 0.9f), 5);
        p.processBlock(buffer, midi);
        for (int c = 0; c < 2; ++c) out.insert(out.end(), buffer.getReadPointer(c), buffer.getReadPointer(c) + 512);
    }
    return out;
}

class InstrumentVst3 : public ::testing::Test {
  protected:
    void SetUp() override {
        library = juce::File::getSpecialLocation(juce::File::tempDirectory)
                      .getChildFile("oq-instrument-vst3-" + juce::String(::getpid()));
        library.deleteRecursively();
        ::setenv("OQ_LIBRARY_DIR", library.getFullPathName().toRawUTF8(), 1);
        // Every instance keeps a beacon file: in the test's folder, not the user's.
        ::setenv("OQ_SLOTS_DIR", library.getChildFile("slots").getFullPathName().toRawUTF8(), 1);
        ASSERT_TRUE(bundle().isDirectory()) << bundle().getFullPathName();
        loaded = oqtest::vst3::load(bundle());
        ASSERT_NE(loaded.instance, nullptr) << loaded.error;
    }
    void TearDown() override {
        loaded.instance.reset();
        library.deleteRecursively();
        ::unsetenv("OQ_LIBRARY_DIR");
        ::unsetenv("OQ_SLOTS_DIR");
    }
    juce::File library;
    oqtest::vst3::Loaded loaded;
};

TEST_F(InstrumentVst3, Description) {
    const auto& d = loaded.description;
    EXPECT_EQ(d.name, "Orquilo Instrument");
    EXPECT_EQ(d.manufacturerName, "Orquilo");
    EXPECT_EQ(d.version, "1.0.0");
    EXPECT_TRUE(d.isInstrument);
    EXPECT_EQ(d.category, "Instrument|Synth");
    auto& p = *loaded.instance;
    EXPECT_TRUE(p.acceptsMidi());
    EXPECT_EQ(p.getTailLengthSeconds(), 2.0);
    EXPECT_EQ(p.getTotalNumInputChannels(), 0);
    EXPECT_EQ(p.getTotalNumOutputChannels(), 2);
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
