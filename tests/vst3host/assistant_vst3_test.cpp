// Load check of the assistant's VST3 bundle as a DAW sees it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bundle_test.h"
#include "support/track_layouts.h"

namespace {

using Set = juce::AudioChannelSet;
using oqtest::vst3::layoutOf;

using AssistantVst3 = oqtest::vst3::BundleTest;

TEST_F(AssistantVst3, Description) {
    expectIdentity({.name = "Orquilo", .category = "Fx", .tailSeconds = 0.0, .inputs = 2, .outputs = 2});
    EXPECT_EQ(loaded.instance->getLatencySamples(), 0);
    EXPECT_TRUE(loaded.instance->hasEditor());
}

// The expected answer comes with each case, so layouts that must be refused are checked as well as
// those that must be accepted.
TEST_F(AssistantVst3, AcceptsOnlyTheThreeLayouts) {
    for (const oqtest::LayoutCase& c : oqtest::trackLayoutCases()) {
        SCOPED_TRACE(c.describe());
        EXPECT_EQ(oqtest::vst3::prepare(*loaded.instance, layoutOf(c.in, c.out), 48000, 512), c.accepted);
    }
}

// Blocks of noise through the plug-in under a moving transport (playing,
// looping, tempo changing every few blocks), bypassed or not: the output is
// the input, bit for bit, and mono input reaches both outputs.
TEST_F(AssistantVst3, PassesAudioThroughBitExact) {
    auto& p = *loaded.instance;
    auto* bypass = p.getBypassParameter();
    ASSERT_NE(bypass, nullptr);
    EXPECT_EQ(bypass->getName(100), "Bypass");
    EXPECT_EQ(bypass->getDefaultValue(), 0.0f);

    for (const bool mono : {false, true}) {
        SCOPED_TRACE(mono ? "mono in, stereo out" : "stereo");
        ASSERT_TRUE(oqtest::vst3::prepare(p, layoutOf(mono ? Set::mono() : Set::stereo(), Set::stereo()), 48000, 512));
        oqtest::vst3::ScriptedPlayHead head;
        // The tempo steps every 2048 samples, which is four blocks, and cycles from 90 to 130: at
        // sample 6144 the step is 3 and the tempo 120.
        head.tempoAt = [](long long s) { return 90.0 + static_cast<double>((s / 2048) % 5) * 10.0; };
        // The plug-in keeps a bare pointer to this local, so it has to be cleared before the end
        // of the loop body destroys the play head.
        p.setPlayHead(&head);
        juce::Random random(29);
        juce::MidiBuffer midi;
        for (int blockIndex = 0; blockIndex < 64; ++blockIndex) {
            // The first 32 blocks run with bypass off and the last 32 with it on, so the switch
            // happens in mid-stream without a new prepare.
            bypass->setValueNotifyingHost(blockIndex >= 32 ? 1.0f : 0.0f);
            // processBlock works in place, so the noise is kept in a second buffer to compare
            // against.
            juce::AudioBuffer<float> buffer(2, 512), input(2, 512);
            // Both channels get different noise even in the mono run. A plug-in that left the
            // right channel untouched would therefore fail there, since the right output must
            // equal the left input.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i) input.setSample(c, i, random.nextFloat() * 2 - 1);
            buffer.makeCopyOf(input);
            p.processBlock(buffer, midi);
            head.advance(512);
            for (int i = 0; i < 512; ++i) {
                ASSERT_EQ(buffer.getSample(0, i), input.getSample(0, i)) << "block " << blockIndex;
                ASSERT_EQ(buffer.getSample(1, i), input.getSample(mono ? 0 : 1, i)) << "block " << blockIndex;
            }
        }
        p.setPlayHead(nullptr);
        // Bypass is put back so that the mono run starts in the same state as the stereo run.
        bypass->setValueNotifyingHost(0.0f);
    }
}

// The host's blob holds the component state JUCE's wrapper wrote: the
// plug-in's own bytes, then the wrapper's private data. This swaps the
// plug-in's bytes for `json`, as a project saved with a page state would hold.
juce::MemoryBlock withPluginBytes(const juce::MemoryBlock& blob, const std::string& old, const std::string& json) {
    auto xml = juce::AudioProcessor::getXmlFromBinary(blob.getData(), static_cast<int>(blob.getSize()));
    // Failures return an empty block, which the callers detect by its size.
    if (xml == nullptr || xml->getChildByName("IComponent") == nullptr) return {};
    juce::MemoryBlock component;
    component.fromBase64Encoding(xml->getChildByName("IComponent")->getAllSubText());
    // The old bytes must be an exact prefix of the component state. The size test comes first so
    // that memcmp cannot read past the end.
    if (component.getSize() < old.size() || std::memcmp(component.getData(), old.data(), old.size()) != 0) return {};
    // The new text may differ in length from the old one; everything from old.size() on is carried
    // over unchanged. With the 22 bytes of the fresh state as `old`, the kept tail starts at byte
    // 22.
    juce::MemoryBlock swapped(json.data(), json.size());
    swapped.append(static_cast<const char*>(component.getData()) + old.size(), component.getSize() - old.size());
    // addTextElement appends, so the former text has to go first.
    xml->getChildByName("IComponent")->deleteAllTextElements();
    xml->getChildByName("IComponent")->addTextElement(swapped.toBase64Encoding());
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary(*xml, out);
    return out;
}

// Takes a fresh state, puts a page state in place of the plug-in's bytes, and sends the result
// through two instances in turn. Whole host blobs are compared, so a plug-in that parsed the JSON
// and wrote it out again with other spacing or key order would fail.
TEST_F(AssistantVst3, StateReadsBackByteForByte) {
    const std::string fresh = R"({"schema":1,"ui":null})";
    const std::string session = R"({"schema":1,"ui":{"localSessionId":"s1","tabs":["capture",2.5]}})";
    const auto first = oqtest::vst3::state(*loaded.instance);
    // `fresh` must match what a new instance writes to the byte; otherwise the swap yields an
    // empty block and the test stops at the next check.
    const auto project = withPluginBytes(first, fresh, session);
    ASSERT_GT(project.getSize(), 0u) << "the plug-in's bytes start the component state";

    loaded.instance->setStateInformation(project.getData(), static_cast<int>(project.getSize()));
    const auto saved = oqtest::vst3::state(*loaded.instance);
    EXPECT_EQ(saved, project);

    auto second = oqtest::vst3::load(bundle());
    ASSERT_NE(second.instance, nullptr) << second.error;
    second.instance->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    EXPECT_EQ(oqtest::vst3::state(*second.instance), saved);
    // The swap serves as a test here: it gives a non-empty block only if the second instance's
    // state begins with the session text.
    EXPECT_TRUE(withPluginBytes(oqtest::vst3::state(*second.instance), session, fresh).getSize() > 0)
        << "the second instance holds the page state";
}

} // namespace
