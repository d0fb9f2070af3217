/*
 * Checks two audio parts that work sample by sample: an output stage that removes DC, limits peaks
 * and replaces bad samples, and a linear crossfade ramp. The stage is prepared with a sample rate
 * before it takes samples, since its coefficients depend on it, and then carries filter and
 * limiter state from call to call until reset clears it. A crossfade is done until start gives it
 * a length to count through.
 */
#include "runtime/crossfade.h"
#include "runtime/output_stage.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/alloc_guard.h"

namespace {

TEST(OutputStage, CoefficientsFollowTheSampleRate) {
    oq::OutputStage s;
    s.prepare(48000.0);
    EXPECT_DOUBLE_EQ(s.dcCoef(), 1.0 - 31.41592653589793 / 48000.0);
    // 3840 samples at 48 kHz are 80 ms, the time constant of the release.
    EXPECT_NEAR(s.limiterRelease(), std::exp(-1.0 / 3840.0), 1e-15);
}

TEST(OutputStage, ConstantInputDecaysThroughTheDcBlocker) {
    oq::OutputStage s;
    s.prepare(48000.0);
    oqtest::RealtimeScope guard("output stage");
    float l = 0, r = 0;
    s.process(0.5, -0.5, l, r);
    EXPECT_FLOAT_EQ(l, 0.5f); // the step passes at once
    EXPECT_FLOAT_EQ(r, -0.5f);
    for (int i = 0; i < 48000; ++i) s.process(0.5, -0.5, l, r);
    // One second of a 5 Hz blocker: e^(-2 pi 5) of the step remains.
    EXPECT_LT(std::fabs(l), 1e-6f);
    EXPECT_LT(std::fabs(r), 1e-6f);
}

TEST(OutputStage, LimiterHoldsAFullScaleSineBelowTheCeiling) {
    oq::OutputStage s;
    s.prepare(48000.0);
    oqtest::RealtimeScope guard("output stage");
    float peak = 0;
    float l = 0, r = 0;
    for (int i = 0; i < 48000; ++i) {
        const double x = std::sin(2.0 * 3.141592653589793 * 440.0 * i / 48000.0) * 1.5;
        s.process(x, x, l, r);
        ASSERT_LE(std::fabs(l), static_cast<float>(oq::OutputStage::kCeiling));
        // The peak is taken from the second half only: 24000 samples are over six release
        // constants of 3840, so the limiter has settled by then.
        if (i > 24000) peak = std::max(peak, std::fabs(l));
    }
    EXPECT_NEAR(peak, oq::OutputStage::kThreshold, 1e-3);
}

TEST(OutputStage, GuardReplacesBadSamplesAndReports) {
    struct Case {
        double l, r;
        bool good;
    } cases[] = {
        {0.25, 0.0, true},
        {1000000.0, 0.0, true}, // the limit itself is allowed
        {1000000.5, 0.0, false},
        {0.0, -2e6, false},
        {std::numeric_limits<double>::quiet_NaN(), 0.0, false},
        {std::numeric_limits<double>::infinity(), 0.0, false},
    };
    for (const Case& c : cases) {
        oq::OutputStage s;
        s.prepare(48000.0);
        // Preset to 1 so that an output left unwritten would fail the 0.25 bound below.
        float l = 1, r = 1;
        EXPECT_EQ(s.process(c.l, c.r, l, r), c.good) << c.l << " " << c.r;
        if (!c.good) {
            EXPECT_TRUE(std::isfinite(l));
            EXPECT_LE(std::fabs(l), 0.25f); // the bad channel became 0
        }
    }
    oq::OutputStage s;
    s.prepare(48000.0);
    float l, r;
    s.process(0.9, 0.9, l, r);
    s.reset();
    EXPECT_EQ(s.limiterEnv(), 0.0);
    s.process(0.0, 0.0, l, r);
    EXPECT_EQ(l, 0.0f); // no DC memory left
}

TEST(Crossfade, LengthsAndLinearRamp) {
    EXPECT_EQ(oq::Crossfade::lengthFor(48000.0), 480.0);
    EXPECT_EQ(oq::Crossfade::lengthFor(44100.0), 441.0);
    // The length is 10 ms of samples. At 50 Hz that is half a sample, and the result is 1.
    EXPECT_EQ(oq::Crossfade::lengthFor(50.0), 1.0);
    oq::Crossfade f;
    EXPECT_TRUE(f.done());
    f.start(48000.0);
    EXPECT_FALSE(f.done());
    int samples = 0;
    double w = 0;
    while (!f.done()) {
        // The weight returned already includes this step: call 240 gives 240/480 = 0.5 and call
        // 480 gives exactly 1.
        w = f.advance();
        ++samples;
        if (samples == 240) {
            EXPECT_NEAR(w, 0.5, 1e-12);
        }
    }
    EXPECT_EQ(samples, 480);
    EXPECT_EQ(w, 1.0);
    f.start(48000.0);
    f.skip();
    EXPECT_TRUE(f.done());
}

} // namespace
