// What every node type owes the program, checked over one table of types:
// the same output whatever the split of a tick, nothing allocated or locked
// on the audio thread (the rig runs every audio-thread call inside the
// real-time guard), exact zeros once a sound has died away, and an
// implementation table that matches the catalogue.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dsp/node.h"
#include "package/node_catalogue.h"
#include "package/sample_data.h"
#include "support/node_rig.h"

namespace {

using oqtest::NodeRig;

// Depends on nothing but its arguments, so a sample has the same value however the render is cut.
// Channel 1 doubles the slow sine's frequency, which makes left and right differ, and the peak
// stays within 0.9.
float signal(long n, int channel) {
    return static_cast<float>(0.6 * std::sin(0.013 * static_cast<double>(n) * (channel + 1)) +
                              0.3 * std::sin(0.31 * static_cast<double>(n)));
}

// Built once and kept for the whole run, because the sampler setups hand the rig a pointer to it.
// Both channels hold 3000 frames.
const oq::SampleData& testSample() {
    static const oq::SampleData s = [] {
        oq::SampleData d;
        for (int i = 0; i < 3000; ++i) {
            d.L.push_back(signal(i, 0));
            d.R.push_back(signal(i, 1));
        }
        d.stereo = true;
        return d;
    }();
    return s;
}

// A busy setup per type: notes, modulated audio-rate parameters, input audio.
// `tailFrom` is the sample from which the output must be exact zeros
// (negative: no tail check); the setup silences the sound before it.
struct TypeCase {
    const char* type;
    // Applied to a fresh rig for each render, so notes and curves never carry over from one run to
    // the next.
    std::function<void(NodeRig&)> setup;
    long length;
    long tailFrom;
};

// Gives each input of the node its own stereo signal until `stopAt`, then exact 0.0f, so that
// sound left after that sample can only come from the node. It reads the node's `def`, which must
// already be set.
void feed(NodeRig& rig, long stopAt) {
    const auto& def = *rig.node().def;
    for (std::size_t i = 0; i < def.inputs.size(); ++i) {
        // Shifts each input by 77 samples: input 0 starts at signal(0), input 1 at signal(77).
        // Without the shift, a node that swapped or ignored one of its inputs could still give the
        // right output.
        const int salt = static_cast<int>(i) * 77;
        rig.setInput(
            static_cast<int>(i), [=](long n) { return n < stopAt ? signal(n + salt, 0) : 0.0f; },
            [=](long n) { return n < stopAt ? signal(n + salt, 1) : 0.0f; });
    }
}

std::vector<TypeCase> typeCases() {
    return {
        {"osc@1",
         [](NodeRig& r) {
             // The level swings between -11 and -1 and then drops to -60 at sample 3000, while the
             // second note is still held. The tail check therefore demands that -60 gives true
             // zeros from that very sample, not just a faint sound.
             r.set("wave", 2)
                 .set("unison", 5)
                 .set("detune", 30)
                 .set("spread", 80)
                 .set("pw", 30)
                 .setCurve(
                     "level",
                     [](long n) { return n < 3000 ? -6.0 + 5.0 * std::sin(0.01 * static_cast<double>(n)) : -60.0; })
                 .noteOnAt(0, 60, 0.8, 1)
                 .pitchAt(700, 62.5)
                 .noteOnAt(1500, 67, 0.5, 2, false);
         },
         4000, 3000},
        {"noise@1",
         [](NodeRig& r) {
             r.set("type", 1)
                 .setCurve("level", [](long n) { return n < 2500 ? -3.0 : -70.0; })
                 .noteOnAt(0, 60, 1.0, 9)
                 .noteOnAt(1111, 60, 1.0, 10, false);
         },
         4000, 2500},
        {"noise@1", [](NodeRig& r) { r.set("type", 2).set("density", 2000).set("level", 0.0); }, 4000, -1},
        {"sampler@1",
         [](NodeRig& r) {
             // The level never falls below -18 and no note-off comes, so the silence expected from
             // 3500 has to come from the sample running out. The pitch change at 900 alters the
             // reading speed on the way there.
             r.setSample(&testSample())
                 .set("pitch", 7)
                 .set("fine", 13)
                 .set("start", 10)
                 .setCurve("level", [](long n) { return -12.0 + 6.0 * std::sin(0.001 * static_cast<double>(n)); })
                 .noteOnAt(3, 60, 1.0, 1)
                 .pitchAt(900, 55);
         },
         4000, 3500},
        {"sampler@1",
         [](NodeRig& r) {
             // A held loop never runs out, so this case has no tail check.
             r.setSample(&testSample())
                 .set("loop", 1)
                 .set("loopStart", 20)
                 .set("loopEnd", 60)
                 .set("pitch", 30)
                 .set("level", 0.0)
                 .noteOnAt(0, 72, 1.0, 1);
         },
         4000, -1},
        {"adsr@1",
         [](NodeRig& r) {
             // The note-off at 1800 leaves the release 1200 samples to reach exact zero before the
             // check begins at 3000.
             r.set("attack", 3)
                 .set("decay", 20)
                 .set("sustain", 40)
                 .set("release", 10)
                 .set("velSens", 60)
                 .noteOnAt(5, 60, 0.7, 1)
                 .noteOffAt(1800);
         },
         4000, 3000},
        {"lfo@1", [](NodeRig& r) { r.set("wave", 0).set("rate", 7.5).set("depth", 80); }, 4000, -1},
        {"lfo@1",
         [](NodeRig& r) {
             r.set("wave", 4).set("sync", 7).set("polarity", 1).setTransport(133.0, 2.3);
             // Done during setup, before anything is rendered, so the whole run sees the LFO as a
             // voice's own.
             oq::markLfoInVoice(&r.node());
             r.noteOnAt(17, 60, 1.0, 4);
         },
         4000, -1},
        {"gain@1",
         [](NodeRig& r) {
             // Input stops at 2000 but both curves keep moving to the end, so a changing gain must
             // still turn zero input into exact zeros.
             feed(r, 2000);
             r.setCurve("gain", [](long n) {
                  return 12.0 * std::sin(0.002 * static_cast<double>(n));
              }).setCurve("amp", [](long n) { return 0.5 + 0.5 * std::sin(0.02 * static_cast<double>(n)); });
         },
         4000, 2000},
        {"mix@1",
         [](NodeRig& r) {
             feed(r, 2000);
             // A ramp from 0 to nearly 100 every 1000 samples that then falls back to 0, covering
             // both a slow sweep and a sudden jump.
             r.setCurve("mix", [](long n) { return std::fmod(static_cast<double>(n) * 0.1, 100.0); });
         },
         4000, 2000},
        {"width@1",
         [](NodeRig& r) {
             feed(r, 2000);
             r.setCurve("width", [](long n) { return static_cast<double>(n % 200); }).setCurve("pan", [](long n) {
                 return 100.0 * std::sin(0.005 * static_cast<double>(n));
             });
         },
         4000, 2000},
    };
}

// Renders one case on a new rig and returns the left channel followed by the right, so a single
// comparison covers both: 4000 samples give 8000 floats. An empty `splits` leaves the ticks whole.
std::vector<float> run(const TypeCase& c, const std::vector<int>& splits) {
    NodeRig rig(c.type);
    c.setup(rig);
    rig.setSplits(splits);
    auto out = rig.render(c.length);
    out.L.insert(out.L.end(), out.R.begin(), out.R.end());
    return out.L;
}

TEST(NodeContract, SameOutputWhateverTheSplitOfATick) {
    // Offsets inside a tick at which it is cut: {1, 2, 3, 31} makes stretches of 1, 1, 1, 28 and 1
    // samples. `every` goes furthest, with 32 stretches of one sample.
    const std::vector<std::vector<int>> splits = {{10}, {1, 2, 3, 31}, {16}, {5, 9, 20, 27}};
    std::vector<int> every;
    for (int i = 1; i < 32; ++i) every.push_back(i);
    for (const TypeCase& c : typeCases()) {
        const auto whole = run(c, {});
        // Guards against an empty success, since two silent renders would always match.
        bool anySound = false;
        for (float v : whole) anySound = anySound || v != 0.0f;
        EXPECT_TRUE(anySound) << c.type;
        for (const auto& s : splits) {
            const auto cut = run(c, s);
            // Compares bits rather than values, so even a 0.0 that became -0.0 counts as a
            // difference.
            EXPECT_EQ(std::memcmp(cut.data(), whole.data(), whole.size() * sizeof(float)), 0) << c.type;
        }
        const auto fine = run(c, every);
        EXPECT_EQ(std::memcmp(fine.data(), whole.data(), whole.size() * sizeof(float)), 0) << c.type;
    }
}

TEST(NodeContract, SilenceIsExactZero) {
    for (const TypeCase& c : typeCases()) {
        if (c.tailFrom < 0) continue;
        NodeRig rig(c.type);
        c.setup(rig);
        const auto out = rig.render(c.length);
        for (auto n = static_cast<std::size_t>(c.tailFrom); n < out.L.size(); ++n) {
            ASSERT_EQ(out.L[n], 0.0f) << c.type << " @" << n;
            ASSERT_EQ(out.R[n], 0.0f) << c.type << " @" << n;
        }
        // Nothing on the way down sits in the denormal range.
        for (std::size_t n = 0; n < out.L.size(); ++n) {
            // Runs from sample 0 so that fades are covered too. The bound of 1e-30 lies far above
            // the smallest normal float, about 1.2e-38, so a decay has to snap to zero well before
            // it gets there.
            ASSERT_TRUE(out.L[n] == 0.0f || std::fabs(out.L[n]) >= 1e-30f) << c.type << " @" << n;
        }
    }
}

TEST(NodeContract, ImplementationTableMatchesTheCatalogue) {
    const auto& ref = oq::nodeReference();
    const char* const implemented[] = {"osc@1", "noise@1", "sampler@1", "adsr@1",
                                       "lfo@1", "gain@1",  "mix@1",     "width@1"};
    for (const char* type : implemented) {
        const oq::NodeDef* def = ref.find(type);
        ASSERT_NE(def, nullptr) << type;
        std::vector<std::string> names;
        for (const auto& p : def->params) names.push_back(p.name);
        // Order counts as well as spelling, because parameters are held in vectors and found by
        // position.
        EXPECT_EQ(oq::implementedParams(type), names) << type;
        auto node = oq::createNode(type);
        ASSERT_NE(node, nullptr) << type;
        EXPECT_EQ(node->sampleRate, 48000.0) << type;
        // The program fills the members before prepare; these nodes read `initial` there.
        node->def = def;
        // One value per parameter has to be in place before `prepare` reads them.
        node->initial.assign(def->params.size(), 0.0);
        node->params.resize(def->params.size());
        node->outputs.resize(def->outputs.size());
        node->inputs.resize(def->inputs.size());
        // A rate other than the 48000 default, so the next check can tell that `prepare` stored
        // it.
        node->prepare(44100.0);
        EXPECT_EQ(node->sampleRate, 44100.0) << type;
        EXPECT_EQ(node->latency(), 0) << type;
    }
    // Every type the table knows is in the catalogue under the same name.
    for (const auto& [type, def] : ref.nodes) {
        const auto params = oq::implementedParams(type);
        // An empty list marks a catalogue type as not implemented, and `createNode` must then
        // refuse it. A catalogue type that can be created but has no parameters would fail here.
        if (params.empty()) {
            EXPECT_EQ(oq::createNode(type), nullptr) << type;
        } else {
            EXPECT_EQ(params.size(), def.params.size()) << type;
        }
    }
}

} // namespace
