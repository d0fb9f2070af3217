// The filter, saturation, chorus, delay and reverb nodes driven through the
// node rig, plus the table over every implemented node type: the same output
// whatever the split of a tick, no allocation or lock on the audio thread
// (the rig's guard), and exact zeros once an effect's input falls silent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dsp/node.h"
#include "dsp/node_factory.h"
#include "package/node_catalogue.h"
#include "support/node_rig.h"
#include "support/spectrum.h"

namespace {

using oqtest::NodeRig;

// Derives each sample from its index and channel alone, with no running state, so a test can
// regenerate any input sample later, shifted or out of order, and compare it with the output. The
// argument n * 2 + channel + 1 gives the two channels different hash inputs: sample 0 hashes 1 on
// the left and 2 on the right. Without the + 1, sample 0 on the left would hash 0, which the
// mixing steps leave at 0. The remainder 0..20000 maps to -1.0..1.0, both ends included.
float noise(long n, int channel) {
    std::uint32_t x = static_cast<std::uint32_t>(n * 2 + channel + 1) * 2654435761u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return static_cast<float>(static_cast<double>(x % 20001u) / 10000.0 - 1.0);
}

// Settings under which each type settles to silence within a few seconds.
const std::map<std::string, std::map<std::string, double>>& settings() {
    // Built once and returned by reference, so iterators from separate settings() calls belong to
    // the same map, which renderType relies on when it compares find() with end(). A type with no
    // entry renders at its defaults and must fall silent with those.
    static const std::map<std::string, std::map<std::string, double>> s = {
        {"svf@1", {{"res", 90}, {"cutoff", 300}}},
        {"eq@1", {{"gain", 24}, {"q", 2}, {"freq", 1000}}},
        {"saturate@1", {{"oversample", 2}, {"mode", 1}, {"tone", 50}}},
        {"chorus@1", {{"feedback", 30}, {"depth", 100}, {"rate", 3}}},
        {"delay@1", {{"time", 10}, {"feedback", 30}, {"mode", 1}, {"maxTime", 100}}},
        {"reverb@1", {{"decay", 0.1}, {"predelay", 7}, {"size", 80}}},
    };
    return s;
}

// Joins the channels end to end, all of L and then all of R, rather than alternating samples. A
// mismatch at an index of L.size() or more is therefore in the right channel.
std::vector<float> interleave(const oqtest::RigOutput& out) {
    std::vector<float> v(out.L);
    v.insert(v.end(), out.R.begin(), out.R.end());
    return v;
}

// Renders one node type under its entry in settings(). The type must exist in the node reference,
// because def is dereferenced unchecked. An empty splits list leaves the rig's own division of
// ticks in place, which gives the reference render.
oqtest::RigOutput renderType(const std::string& type, const std::vector<int>& splits, long samples, long inputLength) {
    NodeRig rig(type);
    const oq::NodeDef* def = oq::nodeReference().find(type);
    const auto it = settings().find(type);
    if (it != settings().end())
        for (const auto& [name, value] : it->second) rig.set(name, value);
    // The note is released at sample 700, well before the input stops at the 3000 samples the
    // caller passes, so a type that depends on its voice is heard both held and released.
    if (def->allowedIn("voice")) {
        rig.withVoice();
        rig.noteOnAt(0, 57.0, 0.8, 3);
        rig.noteOffAt(700);
    }
    // Every input port receives the same signal. The right channel uses another hash channel and
    // an offset of 77 samples, so swapped or merged channels change the output. The lambdas
    // capture inputLength by value because render() calls them after this loop has ended.
    for (std::size_t p = 0; p < def->inputs.size(); ++p)
        rig.setInput(
            static_cast<int>(p), [=](long n) { return n < inputLength ? noise(n, 0) : 0.0f; },
            [=](long n) { return n < inputLength ? noise(n + 77, 1) : 0.0f; });
    if (!splits.empty()) rig.setSplits(splits);
    return rig.render(samples);
}

// The render without splits serves twice: as the reference for both split renders, and as the
// signal whose end must be silent.
TEST(EveryNodeType, SplitsDoNotChangeTheOutputAndSilenceEndsInZeros) {
    const long samples = 48000 * 2;
    for (const auto& [type, impl] : oq::impls()) {
        const auto whole = renderType(type, {}, samples, 3000);
        // The lists hold one and four entries, so the splits.size() in the failure message tells
        // which of them broke the match.
        for (const std::vector<int>& splits : {std::vector<int>{10}, std::vector<int>{1, 7, 20, 31}}) {
            const auto cut = renderType(type, splits, samples, 3000);
            ASSERT_EQ(interleave(cut), interleave(whole)) << type << " split " << splits.size();
        }
        const oq::NodeDef* def = oq::nodeReference().find(type);
        if (def->inputs.empty()) continue; // sources keep sounding without input
        // Guards the silence check below: a node that put out nothing at all would pass it
        // trivially. Only the left channel is summed, over the 3000 samples in which the input
        // sounds.
        double energy = 0.0;
        for (std::size_t i = 0; i < 3000; ++i) energy += std::fabs(static_cast<double>(whole.L[i]));
        EXPECT_GT(energy, 0.0) << type;
        // The last 4800 samples must compare equal to zero, so even a denormal residue fails.
        // Input ends at 3000 and the checked stretch starts at 96000 - 4800 = 91200, which leaves
        // 88200 samples for tails to die out.
        for (std::size_t i = whole.L.size() - 4800; i < whole.L.size(); ++i) {
            ASSERT_EQ(whole.L[i], 0.0f) << type << " " << i;
            ASSERT_EQ(whole.R[i], 0.0f) << type << " " << i;
        }
    }
}

TEST(EveryNodeType, OnlySaturationHasLatency) {
    for (const auto& [type, impl] : oq::impls()) {
        auto node = oq::createNode(type);
        ASSERT_NE(node, nullptr) << type;
        if (type != "saturate@1") {
            NodeRig rig(type);
            rig.prepare();
            EXPECT_EQ(rig.node().latency(), 0) << type;
        }
    }
    // Latency in samples for each oversample option. It is read after prepare(), once the option
    // has been set.
    const struct { int option, latency; } cases[] = {{0, 0}, {1, 15}, {2, 19}};
    for (const auto& c : cases) {
        NodeRig rig("saturate@1");
        rig.set("oversample", c.option);
        rig.prepare();
        EXPECT_EQ(rig.node().latency(), c.latency);
    }
}

// Magnitude in dB at hz of the node's impulse response (left channel).
double responseDb(NodeRig& rig, double hz, long length = 1 << 15) {
    // The impulse goes to the left input only. Its response must have decayed within length
    // samples, since whatever follows is missing from the transform. At 0 Hz the transform is
    // simply the sum of the output samples.
    rig.setInput(
        0, [](long n) { return n == 0 ? 1.0f : 0.0f; }, [](long) { return 0.0f; });
    const auto out = rig.render(length);
    return static_cast<double>(oqtest::toDb(std::abs(oqtest::dtft(out.L, hz, rig.sampleRate()))));
}

TEST(SvfNode, KeytrackFollowsTheNoteInAVoiceOnly) {
    // Each row names the frequency where the response must be down by 3.0103 dB, which is half
    // power and marks the effective cutoff at res 0. Note 60 is the neutral key. Note 72 at 100
    // percent is 12 semitones up, so 1000 Hz becomes 2000; note 84 at 50 percent is 24 semitones
    // halved, again 2000. Without a voice, or with keytrack 0, the cutoff stays at 1000.
    const struct {
        bool voice;
        double note, keytrack, cutoff, atHz;
    } cases[] = {
        {true, 72, 100, 1000, 2000}, {true, 48, 100, 1000, 500},   {true, 60, 100, 1000, 1000},
        {true, 84, 50, 1000, 2000},  {false, 72, 100, 1000, 1000}, {true, 72, 0, 1000, 1000},
    };
    for (const auto& c : cases) {
        NodeRig rig("svf@1");
        rig.set("mode", 0).set("res", 0).set("cutoff", c.cutoff).set("keytrack", c.keytrack);
        if (c.voice) rig.withVoice().noteOnAt(0, c.note);
        EXPECT_NEAR(responseDb(rig, c.atHz), -3.0103, 0.01) << c.note << " " << c.keytrack << " " << c.voice;
    }
}

TEST(SvfNode, CoefficientsStepOncePerTick) {
    // A cutoff that changes at sample 40 takes effect at the next tick start
    // (sample 64), exactly as if it had changed there.
    auto run = [](long changeAt) {
        NodeRig rig("svf@1");
        rig.setCurve("cutoff", [=](long n) { return n < changeAt ? 300.0 : 5000.0; });
        rig.setInput(
            0, [](long n) { return noise(n, 0); }, [](long n) { return noise(n, 1); });
        return interleave(rig.render(256));
    };
    EXPECT_EQ(run(40), run(64));
    // A change at 32 falls on a tick start itself and is taken up there, one tick before the
    // change at 40. The inequality also proves that the cutoff step alters the output, without
    // which the equality above would mean nothing.
    EXPECT_NE(run(40), run(32));
}

TEST(EqNode, PeakAtZeroGainPassesAndShelfLiftsTheBottom) {
    NodeRig flat("eq@1");
    flat.set("type", 0).set("gain", 0).set("freq", 777).set("q", 4);
    flat.setInput(
        0, [](long n) { return noise(n, 0); }, [](long n) { return noise(n, 1); });
    const auto out = flat.render(512);
    // At 0 dB the peak filter should be an identity, but the signal may still pass through its
    // arithmetic, so a small rounding tolerance replaces exact equality.
    for (long n = 0; n < 512; ++n) {
        ASSERT_NEAR(out.L[static_cast<std::size_t>(n)], noise(n, 0), 2e-6f);
        ASSERT_NEAR(out.R[static_cast<std::size_t>(n)], noise(n, 1), 2e-6f);
    }
    NodeRig shelf("eq@1");
    shelf.set("type", 1).set("gain", 12).set("freq", 500).set("q", 0.707);
    // At 0 Hz the measured value is the sum of the impulse response, so the shelf's full 12 dB
    // must appear there, a factor of about 3.98.
    EXPECT_NEAR(responseDb(shelf, 0.0), 12.0, 0.01);
}

TEST(SaturateNode, MixZeroIsTheInputDelayedByTheLatency) {
    for (int option : {0, 1, 2}) {
        NodeRig rig("saturate@1");
        // Heavy drive and a non-default mode make any trace of the processed path show up in the
        // exact comparison below.
        rig.set("oversample", option).set("mix", 0).set("drive", 30).set("mode", 1);
        rig.setInput(
            0, [](long n) { return noise(n, 0); }, [](long n) { return noise(n, 1); });
        const auto out = rig.render(256);
        rig.node();
        const long lat = rig.node().latency();
        // With option 2 the latency is 19: outputs 0 to 18 are zero and output 19 equals input 0
        // bit for bit. The dry path must thus be delayed to line up with the processed one, not
        // filtered.
        for (long n = 0; n < 256; ++n) {
            const auto i = static_cast<std::size_t>(n);
            ASSERT_EQ(out.L[i], n >= lat ? noise(n - lat, 0) : 0.0f) << option << " " << n;
            ASSERT_EQ(out.R[i], n >= lat ? noise(n - lat, 1) : 0.0f) << option << " " << n;
        }
    }
}

// Returns -1 for a silent buffer, which no expected position equals, so a missing echo fails the
// caller's check. Negative zero counts as silence.
long firstNonZero(const std::vector<float>& v) {
    for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i] != 0.0f) return static_cast<long>(i);
    return -1;
}

TEST(DelayNode, ImpulsePositions) {
    // Positions are in samples at 48 per millisecond. A quarter note at 120 bpm lasts 0.5 s, or
    // 24000 samples; 0.75 beats at 90 bpm last 0.5 s as well.
    const struct {
        std::map<std::string, double> params;
        double bpm;
        long at;
    } cases[] = {
        {{{"time", 1}}, 120, 48},
        {{{"time", 250}}, 120, 12000},
        {{{"time", 10}, {"sync", 3}}, 120, 24000},      // "1/4" at 120 bpm, time ignored
        {{{"time", 10}, {"sync", 9}}, 90, 24000},       // "1/8d": 0.75 beats at 90 bpm
        {{{"time", 375}, {"maxTime", 200}}, 120, 9600}, // clamped to the maximum
    };
    for (const auto& c : cases) {
        NodeRig rig("delay@1");
        // Full mix removes the dry impulse at sample 0 and zero feedback leaves a single echo, so
        // the first non-zero sample is the delay time itself.
        rig.set("mix", 100).set("feedback", 0);
        for (const auto& [name, value] : c.params) rig.set(name, value);
        rig.setTransport(c.bpm, 0.0);
        rig.setInput(
            0, [](long n) { return n == 0 ? 1.0f : 0.0f; }, [](long n) { return n == 0 ? 1.0f : 0.0f; });
        const auto out = rig.render(c.at + 100);
        EXPECT_EQ(firstNonZero(out.L), c.at);
        EXPECT_EQ(out.L[static_cast<std::size_t>(c.at)], 1.0f);
        EXPECT_EQ(out.R, out.L);
    }
}

TEST(DelayNode, PingPongCrossesSides) {
    NodeRig rig("delay@1");
    rig.set("mix", 100).set("feedback", 50).set("mode", 1).set("time", 100).set("tone", 20000);
    rig.setInput(
        0, [](long n) { return n == 0 ? 1.0f : 0.0f; }, [](long) { return 0.0f; });
    const auto out = rig.render(4800 * 4);
    // 100 ms is 4800 samples. The left-only impulse returns first on the left at half level, and
    // 50 percent feedback then sends 0.25 to the right at 9600.
    EXPECT_EQ(firstNonZero(out.L), 4800);
    EXPECT_EQ(out.L[4800], 0.5f);
    EXPECT_EQ(firstNonZero(out.R), 9600);
    // The crossed repeat is summed from 9600 up to the next one at 14400, so the check holds even
    // if the feedback path's tone setting spreads it over several samples.
    double second = 0.0;
    for (std::size_t i = 9600; i < 14400; ++i) second += static_cast<double>(out.R[i]);
    EXPECT_NEAR(second, 0.25, 1e-5);
}

// A voice start resets the node on the audio thread; the lazily cleared lines
// must then read exactly like new ones.
TEST(DelayLineNodes, VoiceRestartSoundsLikeAFreshNode) {
    // Long times, high feedback and slow decay keep old audio in the lines at the restart. The
    // delay's 700 ms is 33600 samples, so most of the compared second reads positions written
    // before the reset.
    const std::map<std::string, std::map<std::string, double>> cases = {
        {"delay@1", {{"maxTime", 4000}, {"time", 700}, {"feedback", 90}, {"mix", 60}}},
        {"chorus@1", {{"feedback", 80}, {"depth", 70}, {"mix", 70}}},
        {"reverb@1", {{"decay", 8}, {"predelay", 150}, {"mix", 80}}},
    };
    // One second at 48 kHz, written as a multiple of 32 so that the restart falls on a tick start
    // and both rigs step their parameters at matching samples.
    const long restart = 32 * 1500;
    for (const auto& [type, params] : cases) {
        const bool voice = oq::nodeReference().find(type)->allowedIn("voice");
        NodeRig used(type), fresh(type);
        for (const auto& [name, value] : params) {
            used.set(name, value);
            fresh.set(name, value);
        }
        used.setInput(
            0, [](long n) { return noise(n, 0); }, [](long n) { return noise(n, 1); });
        // Shifted by restart, so the fresh node hears from its first sample what the used node
        // hears from the restart on.
        fresh.setInput(
            0, [=](long n) { return noise(n + restart, 0); }, [=](long n) { return noise(n + restart, 1); });
        if (voice) {
            used.withVoice().noteOnAt(0, 60).noteOnAt(restart, 64, 1.0, 2, true);
            fresh.withVoice().noteOnAt(0, 64, 1.0, 2, true);
            const auto a = used.render(restart + 48000);
            const auto b = fresh.render(48000);
            // Drops everything before the restart, leaving 48000 samples to set against the fresh
            // render.
            const std::vector<float> tailL(a.L.begin() + restart, a.L.end());
            const std::vector<float> tailR(a.R.begin() + restart, a.R.end());
            EXPECT_EQ(tailL, b.L) << type;
            EXPECT_EQ(tailR, b.R) << type;
        } else {
            // Main section: the program resets the node directly.
            used.render(restart);
            used.node().reset();
            // The match with the shifted input needs this second render to carry on at sample
            // 48000, not start again at 0.
            const auto a = used.render(48000);
            const auto b = fresh.render(48000);
            EXPECT_EQ(a.L, b.L) << type;
            EXPECT_EQ(a.R, b.R) << type;
        }
    }
}

TEST(ChorusNode, FixedTapWithoutDepth) {
    NodeRig rig("chorus@1");
    rig.set("depth", 0).set("delay", 12).set("mix", 100);
    rig.setInput(
        0, [](long n) { return n == 0 ? 1.0f : 0.0f; }, [](long n) { return n == 0 ? 1.0f : 0.0f; });
    const auto out = rig.render(1024);
    // Sample 575 is one less than 12 ms times 48. With depth 0 the tap stands still on a whole
    // sample, so the impulse comes back at exactly 1.0.
    EXPECT_EQ(firstNonZero(out.L), 575);
    EXPECT_EQ(out.L[575], 1.0f);
    EXPECT_EQ(out.R, out.L);
}

TEST(ReverbNode, PredelayWidthAndMix) {
    // Pairs of predelay in ms and first arrival in samples. Ten ms moves the arrival by 479
    // samples, so neither row can be worked out from the other by adding 480.
    for (const auto& [predelay, first] : std::map<double, long>{{0, 1426}, {10, 1905}}) {
        NodeRig rig("reverb@1");
        rig.set("mix", 100).set("predelay", predelay).set("size", 50);
        rig.setInput(
            0, [](long n) { return n == 0 ? 1.0f : 0.0f; }, [](long n) { return n == 0 ? 1.0f : 0.0f; });
        const auto out = rig.render(4000);
        // The earlier of the two channels counts. If either stayed silent, its -1 would win the
        // minimum and fail the check.
        EXPECT_EQ(std::min(firstNonZero(out.L), firstNonZero(out.R)), first) << predelay;
    }
    NodeRig mono("reverb@1");
    // The input differs between the channels, so equal outputs can only come from the zero width.
    mono.set("mix", 100).set("width", 0);
    mono.setInput(
        0, [](long n) { return noise(n, 0); }, [](long n) { return noise(n, 1); });
    const auto m = mono.render(9600);
    EXPECT_EQ(m.L, m.R);
    NodeRig dry("reverb@1");
    dry.set("mix", 0);
    dry.setInput(
        0, [](long n) { return noise(n, 0); }, [](long n) { return noise(n, 1); });
    const auto d = dry.render(4096);
    // With mix 0 the input must come through bit for bit and with no delay.
    for (long n = 0; n < 4096; ++n) {
        ASSERT_EQ(d.L[static_cast<std::size_t>(n)], noise(n, 0));
        ASSERT_EQ(d.R[static_cast<std::size_t>(n)], noise(n, 1));
    }
}

} // namespace
