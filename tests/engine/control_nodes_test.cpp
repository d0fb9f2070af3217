// Envelope and LFO nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/node.h"
#include "dsp/nodes/beats.h"
#include "support/node_rig.h"

namespace {

using oqtest::NodeRig;
// The sample counts in these tests are worked out at this rate, so 1 ms is 48 samples. It is not
// passed to the rig, so the two rates have to agree.
constexpr double kSr = 48000.0;

// Cuts at offsets 1 to 31 divide 32 samples into stretches of one sample.
std::vector<int> everySample() {
    std::vector<int> cuts;
    for (int i = 1; i < 32; ++i) cuts.push_back(i);
    return cuts;
}

// ---------------------------------------------------------------- envelope

TEST(AdsrNode, AttackReachesThePeakOnTime) {
    struct Case {
        double attackMs;
        long peakSample; // first sample at the peak
    };
    // The first rendered sample is already one step up the ramp, so an attack of N samples peaks
    // at index N - 1: 10 ms is 480 samples and peaks at 479. An attack of 0.01 ms is under half a
    // sample and peaks at once.
    const Case cases[] = {{0.0, 0}, {0.01, 0}, {1.0, 47}, {10.0, 479}};
    for (const Case& c : cases) {
        NodeRig rig("adsr@1");
        rig.set("attack", c.attackMs).set("decay", 100).set("sustain", 50).noteOnAt(0, 60, 1.0, 1);
        const auto out = rig.render(1024);
        long first = -1;
        for (std::size_t n = 0; n < out.L.size() && first < 0; ++n)
            if (out.L[n] == 1.0f) first = static_cast<long>(n);
        EXPECT_NEAR(first, c.peakSample, 1) << c.attackMs;
        // With a tolerance of 1, the check above accepts the "not found" value -1 wherever the
        // peak is due at sample 0. This one stops the test before -1 is used as an index.
        ASSERT_GE(first, 0);
        // Decay starts right after the peak (a value just below 1 may already
        // round to 1.0f one sample earlier).
        EXPECT_LT(out.L[static_cast<std::size_t>(first) + 2], 1.0f) << c.attackMs;
        // The attack must rise strictly up to the peak. When the peak is at sample 0 there is
        // nothing to compare and the loop does not run.
        for (long n = 1; n <= first; ++n)
            EXPECT_GT(out.L[static_cast<std::size_t>(n)], out.L[static_cast<std::size_t>(n - 1)]);
    }
}

TEST(AdsrNode, DecaySustainAndVelocity) {
    struct Case {
        double sustain, velSens, velocity, peak;
    };
    // The peak is 1 - velSens/100 * (1 - velocity). Sensitivity 50 at velocity 0.2 gives 1 - 0.5 *
    // 0.8 = 0.6, and sensitivity 0 ignores the velocity.
    const Case cases[] = {
        {50, 0, 0.2, 1.0},  {50, 50, 0.2, 0.6}, {50, 100, 0.3, 0.3},
        {100, 0, 1.0, 1.0}, {0, 0, 1.0, 1.0},   {70, 100, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        NodeRig rig("adsr@1");
        rig.set("attack", 0)
            .set("decay", 100)
            .set("sustain", c.sustain)
            .set("velSens", c.velSens)
            .noteOnAt(0, 60, c.velocity, 1);
        const auto out = rig.render(48000);
        // Sustain is a share of the velocity-scaled peak, not of full scale: 50% of a 0.6 peak
        // settles at 0.3.
        const double s = c.sustain / 100.0 * c.peak;
        EXPECT_NEAR(out.L[0], c.peak, 1e-6) << c.velSens << " " << c.velocity;
        // Decay falls by 60 dB towards the sustain over its time.
        EXPECT_NEAR(out.L[4800], s + (c.peak - s) * 0.001, 1e-5);
        EXPECT_NEAR(out.L[47999], s, 1e-6);
        EXPECT_FLOAT_EQ(rig.node().level(), static_cast<float>(s));
        // At full sustain there is no distance left to decay, so the second sample must equal the
        // first exactly.
        if (c.sustain == 100) {
            EXPECT_EQ(out.L[1], out.L[0]);
        }
    }
}

TEST(AdsrNode, ReleaseTimingAndFinished) {
    NodeRig rig("adsr@1");
    // One-sample stretches let the finished flag and the level be checked against the exact sample
    // where the envelope ends.
    rig.setSplits(everySample());
    rig.set("attack", 0).set("sustain", 100).set("release", 300).noteOnAt(0, 60, 1.0, 1).noteOffAt(1000);
    const auto out = rig.render(30000);
    EXPECT_FALSE(out.finished[999]);
    EXPECT_EQ(out.L[999], 1.0f);
    // The note-off sample already carries the first step down, so the 14400th step falls at index
    // 1000 + 14400 - 1.
    EXPECT_NEAR(out.L[1000 + 14400 - 1], 0.001, 1e-6); // -60 dB after 300 ms
    long idle = -1;
    for (std::size_t n = 1000; n < out.L.size() && idle < 0; ++n)
        if (out.finished[n]) idle = static_cast<long>(n);
    // 60 dB is three decades in 14400 samples, so the five decades down to 1e-5 take 14400 * 5 / 3
    // = 24000.
    EXPECT_NEAR(idle - 1000, 24000, 2); // below 1e-5 after about 24000 samples
    ASSERT_GT(idle, 0);
    const auto at = static_cast<std::size_t>(idle);
    EXPECT_EQ(out.L[at], 0.0f); // finished() turns true on the sample that reaches 0
    EXPECT_GT(out.L[at - 1], 0.0f);
    EXPECT_EQ(out.level[at], 0.0f);
    EXPECT_FLOAT_EQ(out.level[at - 1], out.L[at - 1]);
    for (std::size_t n = at; n < out.L.size(); ++n) ASSERT_EQ(out.L[n], 0.0f);
}

TEST(AdsrNode, IdleBeforeTheNoteAndRetriggersFromTheCurrentValue) {
    NodeRig rig("adsr@1");
    rig.set("attack", 10).set("release", 100);
    // Released during the attack: falls from the value reached.
    rig.noteOnAt(0, 60, 1.0, 1).noteOffAt(240).noteOnAt(2000, 60, 1.0, 2, false);
    const auto out = rig.render(2400);
    EXPECT_TRUE(rig.node().finished() == false);
    // The attack takes 480 samples, so the note-off at 240 catches it after 240 steps, at 240/480
    // = 0.5.
    EXPECT_NEAR(out.L[239], 0.5, 1e-3);
    EXPECT_LT(out.L[240], out.L[239]);
    const float before = out.L[1999];
    EXPECT_GT(before, 0.0f);
    // The new attack adds one step of 1/480 to what the release had left. A restart from zero
    // would give 1/480 alone.
    EXPECT_NEAR(out.L[2000], static_cast<double>(before) + 1.0 / 480.0, 1e-6); // no click to zero
    NodeRig idle("adsr@1");
    const auto silent = idle.render(64);
    EXPECT_TRUE(silent.finished[63]);
    for (float v : silent.L) EXPECT_EQ(v, 0.0f);
}

// --------------------------------------------------------------------- LFO

TEST(LfoNode, DivisionTexts) {
    struct Case {
        const char* text;
        double beats;
    };
    // Beats are quarter notes: the fraction times 4, times 1.5 for "d" and 2/3 for "t", so "1/8d"
    // is 0.5 * 1.5 = 0.75. The comparison is exact, which is why the triplets are spelled out as
    // products of the double nearest 2/3.
    const Case cases[] = {
        {"off", 0.0},
        {"4/1", 16.0},
        {"2/1", 8.0},
        {"1/1", 4.0},
        {"1/4", 1.0},
        {"1/8d", 0.75},
        {"1/2d", 3.0},
        {"1/16t", 0.6666666666666666 * 0.25},
        {"1/4t", 0.6666666666666666},
        {"1/32", 0.125},
    };
    for (const Case& c : cases) EXPECT_EQ(oq::nodes::beatsForDivision(c.text), c.beats) << c.text;
}

// Turns a division text into the number the "sync" parameter takes, which is its position in this
// list. The order must therefore match the node's own options; a text not listed gives -1.
int syncIndex(const char* text) {
    static const char* const kOptions[] = {"off",  "4/1",  "2/1",  "1/1",   "1/2",  "1/4",  "1/8",  "1/16", "1/32",
                                           "1/2d", "1/4d", "1/8d", "1/16d", "1/2t", "1/4t", "1/8t", "1/16t"};
    for (int i = 0; i < 17; ++i)
        if (std::strcmp(kOptions[i], text) == 0) return i;
    return -1;
}

TEST(LfoNode, BeatLockedCycles) {
    struct Case {
        const char* sync;
        long cycleSamples; // at 120 bpm, 48 kHz
    };
    // A beat at 120 bpm lasts half a second, 24000 samples; dotted makes it 36000 and a triplet
    // 16000.
    const Case cases[] = {{"1/4", 24000}, {"1/4d", 36000}, {"1/4t", 16000}, {"1/1", 96000}};
    for (const Case& c : cases) {
        NodeRig rig("lfo@1");
        rig.set("wave", 0).set("sync", syncIndex(c.sync)).setTransport(120.0, 0.0);
        const auto out = rig.render(c.cycleSamples * 2 + 64);
        // The points include one and two full cycles, so drift or a late wrap would show. The
        // extra 64 samples rendered keep the last index inside the output.
        for (long k :
             {0L, c.cycleSamples / 4, c.cycleSamples, c.cycleSamples + c.cycleSamples / 2, 2 * c.cycleSamples}) {
            const double ph = static_cast<double>(k) / static_cast<double>(c.cycleSamples);
            EXPECT_NEAR(out.L[static_cast<std::size_t>(k)], std::sin(6.283185307179586 * ph), 1e-4)
                << c.sync << " @" << k;
        }
    }
}

TEST(LfoNode, FollowsTheSongPositionAndThePhaseSetting) {
    for (double phaseDeg : {0.0, 90.0}) {
        NodeRig rig("lfo@1");
        rig.set("wave", 2).set("sync", syncIndex("4/1")).set("phase", phaseDeg).setTransport(120.0, 6.0);
        const auto out = rig.render(32);
        // Beat 6 of a 16-beat cycle is phase 0.375, where the rising ramp reads -0.25; 90 degrees
        // more gives 0.625 and 0.25.
        const double q = std::fmod(6.0 / 16.0 + phaseDeg / 360.0, 1.0);
        EXPECT_NEAR(out.L[0], q * 2 - 1, 1e-6) << phaseDeg;
    }
    // Free running uses the rate.
    NodeRig rig("lfo@1");
    rig.set("wave", 2).set("rate", 3.0);
    const auto out = rig.render(16000);
    // 3 Hz for 8000 samples is half a cycle, so the ramp is at 0.
    EXPECT_NEAR(out.L[8000], -1 + 2 * (3.0 * 8000 / kSr), 1e-5);
}

TEST(LfoNode, WaveValuesAtPhaseZeroAndPolarity) {
    struct Case {
        int wave, polarity;
        double depth, first, second; // output at phase 0 and at phase 0.5
    };
    // Polarity 1 maps the wave from -1..1 to 0..1 before depth scales it: the square's 1 and -1
    // become 0.5 and 0 at depth 50.
    const Case cases[] = {
        {0, 0, 100, 0.0, 0.0},  {1, 0, 100, -1.0, 1.0}, {2, 0, 100, -1.0, 0.0},
        {3, 0, 100, 1.0, -1.0}, {3, 1, 50, 0.5, 0.0},   {1, 1, 100, 0.0, 1.0},
    };
    for (const Case& c : cases) {
        NodeRig rig("lfo@1");
        rig.set("wave", c.wave).set("polarity", c.polarity).set("depth", c.depth).set("rate", 1.0);
        const auto out = rig.render(24064);
        EXPECT_NEAR(out.L[0], c.first, 1e-6) << c.wave << " " << c.polarity;
        EXPECT_NEAR(out.L[24000], c.second, 1e-3) << c.wave << " " << c.polarity;
    }
}

// Renders one second of the stepped random wave, 50 cycles long. The note id matters only when
// voice is true; otherwise no note is sent.
std::vector<float> shRun(bool voice, unsigned noteId, int seed = 1) {
    NodeRig rig("lfo@1");
    rig.set("wave", 4).set("rate", 50).set("seed", seed);
    if (voice) {
        oq::markLfoInVoice(&rig.node());
        rig.noteOnAt(0, 60, 1.0, noteId);
    }
    return rig.render(48000).L;
}

TEST(LfoNode, SampleAndHoldSequences) {
    const auto a = shRun(false, 0), b = shRun(false, 0);
    EXPECT_EQ(a, b);
    // Holds per cycle (50 Hz: 960 samples), changes after each wrap.
    EXPECT_EQ(a[0], a[959]);
    // Reading sample 961 rather than 960 leaves one sample of slack for rounding at the wrap.
    EXPECT_NE(a[959], a[961]);
    EXPECT_NE(shRun(false, 0, 1), shRun(false, 0, 2));
    // In a voice the note id also shapes the sequence, so two notes differ under one seed, while
    // the same id repeats exactly.
    EXPECT_NE(shRun(true, 5), shRun(true, 6));
    EXPECT_EQ(shRun(true, 5), shRun(true, 5));
}

TEST(LfoNode, RetriggeredVoiceLfoRunsFromItsNotePhaseOnlyWhenMarked) {
    // A synced LFO follows the song position unless it is a voice LFO with
    // retrigger on, which restarts at its note-on phase.
    for (bool marked : {false, true}) {
        NodeRig rig("lfo@1");
        rig.set("wave", 2).set("sync", syncIndex("1/4")).setTransport(120.0, 0.25);
        if (marked) oq::markLfoInVoice(&rig.node());
        rig.noteOnAt(0, 60, 1.0, 1);
        const auto out = rig.render(64);
        // A quarter of the way through a one-beat cycle the ramp reads -0.5. The marked LFO
        // ignores that position and starts at phase 0, which reads -1.
        EXPECT_NEAR(out.L[0], marked ? -1.0 : -0.5, 1e-6) << marked;
    }
    // Marking other nodes changes nothing observable.
    auto gain = oq::createNode("gain@1");
    oq::markLfoInVoice(gain.get());
    // A null node must be accepted as well.
    oq::markLfoInVoice(nullptr);
    EXPECT_EQ(gain->voice, nullptr);
}

} // namespace
