// Gain, crossfade and width: the stateless stereo utilities.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "support/node_rig.h"

namespace {

using oqtest::NodeRig;

// Three 32-sample ticks, so the cases that use it also cross tick boundaries.
constexpr long kN = 96;

// A fixed, non-trivial stereo test signal.
float testSignal(long n, int channel) {
    // Left and right interleave into one counter, so frame n hashes 2n+1 and 2n+2 and the channels
    // differ at each frame. The +1 keeps frame 0 off a zero hash, and the unsigned product wraps
    // by definition, so the values are the same on every run.
    std::uint32_t x = static_cast<std::uint32_t>(n * 2 + channel + 1) * 2654435761u;
    x ^= x >> 15;
    // The remainder is 0 to 20000, which maps to -1.0 to 1.0 with both ends included: 15000 gives
    // 0.5.
    return static_cast<float>(static_cast<double>(x % 20001u) / 10000.0 - 1.0);
}

// The salt moves the signal by 1000 frames per unit, so two ports can carry different material.
// Expected values must apply the same shift: salt 7 is read back as testSignal(n + 7000, ...).
void feedTestSignal(NodeRig& rig, int port, int salt = 0) {
    rig.setInput(
        port, [=](long n) { return testSignal(n + salt * 1000, 0); },
        [=](long n) { return testSignal(n + salt * 1000, 1); });
}

TEST(GainNode, LevelsAndAmp) {
    struct Case {
        double gainDb, amp;
        float factor; // exact single-precision factor applied to both channels
    };
    const Case cases[] = {
        {-60.0, 1.0, 0.0f},
        {-80.0, 1.0, 0.0f}, // below the range still silent
        {0.0, 1.0, 1.0f},   // bit-for-bit pass
        {0.0, 0.0, 0.0f},   // amp 0 is silent
        {24.0, 1.0, static_cast<float>(std::exp(24.0 * 0.11512925464970229))},
        {0.0, 0.5, 0.5f},
    };
    for (const Case& c : cases) {
        NodeRig rig("gain@1");
        rig.set("gain", c.gainDb).set("amp", c.amp);
        feedTestSignal(rig, 0);
        const auto out = rig.render(kN);
        for (long n = 0; n < kN; ++n) {
            const auto i = static_cast<std::size_t>(n);
            // The tolerance scales with the factor, about 1.6e-5 at +24 dB. For a zero factor only
            // 1e-30 is left, which demands practical silence.
            EXPECT_NEAR(out.L[i], testSignal(n, 0) * c.factor, 1e-6f * std::fabs(c.factor) + 1e-30f) << c.gainDb;
            EXPECT_NEAR(out.R[i], testSignal(n, 1) * c.factor, 1e-6f * std::fabs(c.factor) + 1e-30f) << c.gainDb;
        }
        // The tolerance above would accept a rounding error at unity, so one sample is compared
        // exactly.
        if (c.factor == 1.0f) {
            EXPECT_EQ(out.L[5], testSignal(5, 0));
        }
        if (c.factor == 0.0f) {
            EXPECT_EQ(out.L[7], 0.0f);
        }
    }
    // Ties the constant used in the table to a known figure: it is ln(10)/20, so +24 dB is
    // 10^(24/20), about 15.849.
    EXPECT_NEAR(std::exp(24.0 * 0.11512925464970229), 15.849, 1e-3);
}

TEST(GainNode, AmpActsPerSample) {
    NodeRig rig("gain@1");
    // Amp flips between 1 and 0 on every sample, so a node that read it once per tick would give a
    // constant level and fail on the odd samples.
    rig.set("gain", 0.0).setCurve("amp", [](long n) { return n % 2 == 0 ? 1.0 : 0.0; });
    rig.setInput(
        0, [](long) { return 0.5f; }, [](long) { return -0.25f; });
    const auto out = rig.render(64);
    for (std::size_t n = 0; n < 64; ++n) {
        EXPECT_EQ(out.L[n], n % 2 == 0 ? 0.5f : 0.0f);
        // -0.0f compares equal to 0.0f, so either sign of zero passes.
        EXPECT_EQ(out.R[n], n % 2 == 0 ? -0.25f : -0.0f);
    }
}

TEST(MixNode, CrossfadesLinearly) {
    struct Case {
        double mix;
        bool exactDry, exactWet;
    };
    const Case cases[] = {{0.0, true, false}, {100.0, false, true}, {50.0, false, false}, {25.0, false, false}};
    for (const Case& c : cases) {
        NodeRig rig("mix@1");
        rig.set("mix", c.mix);
        feedTestSignal(rig, 0, 0);
        feedTestSignal(rig, 1, 7);
        const auto out = rig.render(kN);
        const float m = static_cast<float>(c.mix / 100.0);
        for (long n = 0; n < kN; ++n) {
            const auto i = static_cast<std::size_t>(n);
            const float dry = testSignal(n, 0), wet = testSignal(n + 7000, 0);
            // The two ends must return one input untouched. A form such as dry + m * (wet - dry)
            // can round at m = 1 and would pass only the looser check below.
            if (c.exactDry) {
                EXPECT_EQ(out.L[i], dry);
            }
            if (c.exactWet) {
                EXPECT_EQ(out.L[i], wet);
            }
            EXPECT_NEAR(out.L[i], m * wet + (1 - m) * dry, 1e-6f) << c.mix;
            EXPECT_NEAR(out.R[i], m * testSignal(n + 7000, 1) + (1 - m) * testSignal(n, 1), 1e-6f) << c.mix;
        }
    }
}

// Port 1 is never fed and the mix is fully on it, so a zero output shows both that the missing
// input reads as zeros and that no dry signal leaks through.
TEST(MixNode, UnconnectedInputIsSilence) {
    NodeRig rig("mix@1");
    rig.set("mix", 100.0);
    feedTestSignal(rig, 0);
    const auto out = rig.render(64);
    for (float v : out.L) EXPECT_EQ(v, 0.0f);
}

TEST(WidthNode, PanAndWidth) {
    struct Case {
        double width, pan;
        // expected gains: L = gLmid*mid + gLside*side, R = gRmid*mid + gRside*side, side at unit width
        double lMid, lSide, rMid, rSide;
    };
    // At each tested pan position the squared channel gains sum to 2: 1 and 1 in the centre, sqrt
    // 2 and 0 at either side.
    const double s2 = std::sqrt(2.0);
    const Case cases[] = {
        {100.0, 0.0, 1.0, 1.0, 1.0, -1.0}, // passes unchanged: L = mid + side, R = mid - side
        {100.0, -100.0, s2, s2, 0.0, 0.0}, // hard left: (mid + side) x sqrt 2, nothing right
        {100.0, -150.0, s2, s2, 0.0, 0.0}, // below the range counts as hard left
        {100.0, 100.0, 0.0, 0.0, s2, -s2}, // hard right
        {0.0, 0.0, 1.0, 0.0, 1.0, 0.0},    // mono
        {200.0, 0.0, 1.0, 2.0, 1.0, -2.0}, // doubled side
        {-50.0, 0.0, 1.0, 0.0, 1.0, 0.0},  // negative width counts as 0
    };
    for (const Case& c : cases) {
        NodeRig rig("width@1");
        rig.set("width", c.width).set("pan", c.pan);
        feedTestSignal(rig, 0);
        const auto out = rig.render(kN);
        for (long n = 0; n < kN; ++n) {
            const auto i = static_cast<std::size_t>(n);
            const double l = testSignal(n, 0), r = testSignal(n, 1);
            // For l = 0.5 and r = 0.1, mid is 0.3 and side 0.2. Width 200 then gives 0.7 and -0.1,
            // while hard left gives sqrt 2 x 0.5 on the left.
            const double mid = (l + r) * 0.5, side = (l - r) * 0.5;
            EXPECT_NEAR(out.L[i], c.lMid * mid + c.lSide * side, 1e-6) << c.width << " " << c.pan;
            EXPECT_NEAR(out.R[i], c.rMid * mid + c.rSide * side, 1e-6) << c.width << " " << c.pan;
        }
        // Both left cases need a true zero on the right, where the 1e-6 tolerance would let a
        // small trigonometric residue through.
        if (c.pan <= -100.0) {
            EXPECT_EQ(out.R[3], 0.0f);
        }
    }
}

TEST(WidthNode, WidthIsReadOncePerCallAndPanPerSample) {
    NodeRig rig("width@1");
    // Width changes inside the tick but only its tick-start value counts;
    // pan moves per sample.
    rig.setCurve("width", [](long n) { return n % 32 == 0 ? 0.0 : 200.0; });
    rig.setCurve("pan", [](long n) { return n % 32 < 16 ? -100.0 : 0.0; });
    // Left 1 and right 0 make mid and side both 0.5, so a wrong width shows up in the output.
    rig.setInput(
        0, [](long) { return 1.0f; }, [](long) { return 0.0f; });
    const auto out = rig.render(32);
    for (std::size_t n = 0; n < 32; ++n) {
        // width 0: mid = side-free 0.5 everywhere
        const double expectL = n < 16 ? 0.5 * std::sqrt(2.0) : 0.5;
        // Reading width per sample would give 1.5 instead of 0.5 at sample 20. Reading pan once
        // would leave the second half hard left, with the right channel at 0.
        EXPECT_NEAR(out.L[n], expectL, 1e-6) << n;
        EXPECT_NEAR(out.R[n], n < 16 ? 0.0 : 0.5, 1e-6) << n;
    }
}

} // namespace
