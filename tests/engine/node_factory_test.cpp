// The implementation table: which types exist, what they read, and the
// defaults every node starts with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dsp/node.h"

namespace {

// Nodes are examined straight from `createNode`, before `prepare` or any other setup, so these are
// the values a caller can count on at that point.
TEST(NodeFactory, CreatesKnownTypesAtTheDefaultRateAndNothingElse) {
    for (const char* type : {"osc@1", "noise@1", "sampler@1", "adsr@1", "lfo@1", "gain@1", "mix@1", "width@1"}) {
        auto node = oq::createNode(type);
        ASSERT_NE(node, nullptr) << type;
        EXPECT_EQ(node->sampleRate, 48000.0) << type;
        EXPECT_EQ(node->latency(), 0) << type;
        // Only the envelope answers for itself: idle at construction.
        EXPECT_EQ(node->finished(), std::string(type) == "adsr@1") << type;
        EXPECT_EQ(node->level(), 0.0f) << type;
        EXPECT_EQ(node->voice, nullptr) << type;
        EXPECT_EQ(node->sample, nullptr) << type;
    }
    // Near misses: another version, no version, a capital letter, a trailing space and an empty
    // name. The lookup has to match the whole string exactly.
    for (const char* type : {"osc@2", "wavetable", "", "Gain@1", "gain@1 ", "gain"})
        EXPECT_EQ(oq::createNode(type), nullptr) << '"' << type << '"';
}

TEST(NodeFactory, ImplementedParamsCopyTheTableRow) {
    struct Case {
        const char* type;
        std::vector<std::string> params;
    };
    const Case cases[] = {
        {"gain@1", {"gain", "amp"}},
        {"adsr@1", {"attack", "decay", "sustain", "release", "velSens"}},
        {"lfo@1", {"wave", "rate", "sync", "depth", "phase", "polarity", "retrigger", "seed"}},
        {"mix@1", {"mix"}},
        {"width@1", {"width", "pan"}},
        {"unknown@1", {}},
        {"", {}},
    };
    // The vectors must agree in order and length. Unknown and empty names give an empty list
    // instead of an error.
    for (const Case& c : cases) EXPECT_EQ(oq::implementedParams(c.type), c.params) << c.type;
}

TEST(NodeFactory, MarkLfoInVoiceLeavesOtherNodesAlone) {
    // Null has to be accepted, and returning without a crash is the whole check.
    oq::markLfoInVoice(nullptr);
    for (const char* type : {"gain@1", "width@1"}) {
        auto node = oq::createNode(type);
        ASSERT_NE(node, nullptr);
        // Neither type is an LFO, so the call must do nothing: the voice stays null and the rate
        // keeps its default.
        oq::markLfoInVoice(node.get());
        EXPECT_EQ(node->voice, nullptr);
        EXPECT_EQ(node->sampleRate, 48000.0);
    }
}

TEST(NodeFactory, PrepareStoresTheRate) {
    auto node = oq::createNode("gain@1");
    // The test fills in no `def`, parameters or inputs first, so `prepare` on a gain has to work
    // with the node as created.
    node->prepare(44100.0);
    EXPECT_EQ(node->sampleRate, 44100.0);
}

} // namespace
