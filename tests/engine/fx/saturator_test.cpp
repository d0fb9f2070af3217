#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "dsp/fx/half_band.h"
#include "dsp/fx/saturator.h"
#include "support/spectrum.h"

namespace {

using oq::dsp::Saturator;

struct Run {
    std::vector<float> drive, output, mix;
};

// Processes one channel in ticks of 32 with constant drive/output/mix.
std::vector<float> render(Saturator& s, const std::vector<float>& in, float drive, float output, float mix, bool tape,
                          int channel = 0) {
    std::vector<float> out(in.size());
    const std::vector<float> d(32, drive), o(32, output), m(32, mix);
    for (std::size_t i = 0; i < in.size(); i += 32) {
        const int n = static_cast<int>(std::min<std::size_t>(32, in.size() - i));
        s.process(channel, in.data() + i, out.data() + i, n, d.data(), o.data(), m.data(), tape);
    }
    return out;
}

TEST(Saturator, CurveIsTheHyperbolicTangent) {
    for (long double v : {-40.0L, -20.5L, -3.0L, -1.0L, -0.3L, -5e-5L, 0.0L, 2e-5L, 0.2L, 1.0L, 7.5L, 19.9L, 25.0L}) {
        const auto x = static_cast<double>(v);
        EXPECT_NEAR(Saturator::tanhFm(x), static_cast<double>(std::tanh(v)), 2e-16) << x;
        EXPECT_NEAR(Saturator::shape(x, 1.0, false), static_cast<double>(std::tanh(v)), 2e-16) << x;
        // Tape: the bias goes in before the curve and its own image comes off.
        EXPECT_NEAR(Saturator::shape(x, 1.0, true), static_cast<double>(std::tanh(v + 0.15L) - std::tanh(0.15L)), 4e-16)
            << x;
    }
    EXPECT_EQ(Saturator::tanhFm(20.5), 1.0);
    EXPECT_EQ(Saturator::tanhFm(-20.5), -1.0);
    EXPECT_NEAR(Saturator::shape(1.0, 1.0, false), 0.7615941559557649, 1e-15);
    EXPECT_EQ(Saturator::shape(0.0, 3.0, true), 0.0);
    // Far beyond the curve the tape output is -1 - tanh(0.15) or 1 - tanh(0.15).
    const double bias = Saturator::tanhFm(0.15);
    EXPECT_EQ(Saturator::shape(-100.0, 1.0, true), -1.0 - bias);
    EXPECT_EQ(Saturator::shape(100.0, 1.0, true), 1.0 - bias);
    EXPECT_NE(Saturator::shape(0.5, 2.0, true), -Saturator::shape(-0.5, 2.0, true));
}

TEST(Saturator, HalfBandTapsAreNormalisedAndSymmetric) {
    for (int n : {17, 31}) {
        oq::dsp::HalfBand hb;
        hb.design(n);
        double sum = 0.0;
        for (double t : hb.taps()) sum += t;
        EXPECT_NEAR(sum, 1.0, 1e-15);
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(hb.taps()[static_cast<std::size_t>(i)], hb.taps()[static_cast<std::size_t>(n - 1 - i)], 1e-15);
        EXPECT_NEAR(hb.taps()[static_cast<std::size_t>(n / 2)], 0.5, 0.01);
    }
}

TEST(Saturator, ImpulseArrivesAfterTheLatency) {
    // The wet path's group delay is measured as the centroid of a small
    // (nearly linear) impulse. The half-band down-samplers take the output at
    // the second sample of each pair, so each stage lands half a sample of its
    // stage's input rate before the latency that the node reports and aligns
    // its dry path to: 14.5 samples at 2x, 14.5 + 3.75 = 18.25 at 4x.
    const struct {
        int factor, latency;
        double wetDelay;
    } cases[] = {{1, 0, 0.0}, {2, 15, 14.5}, {4, 19, 18.25}};
    for (const auto& c : cases) {
        Saturator s;
        s.prepare(48000, c.factor);
        s.setTone(0);
        EXPECT_EQ(s.latency(), c.latency);
        EXPECT_EQ(Saturator::latencyFor(c.factor), c.latency);
        std::vector<float> in(256, 0.0f);
        in[100] = 1e-3f;
        const auto wet = render(s, in, 0.0f, 0.0f, 100.0f, false);
        double area = 0.0, moment = 0.0;
        for (std::size_t i = 0; i < wet.size(); ++i) {
            area += static_cast<double>(wet[i]);
            moment += static_cast<double>(wet[i]) * static_cast<double>(i);
        }
        // Nearly linear at this level: the impulse keeps its area.
        EXPECT_NEAR(area, 1e-3, 1e-8) << c.factor;
        EXPECT_NEAR(moment / area - 100.0, c.wetDelay, 1e-3) << c.factor;
        const auto peak = static_cast<double>(oqtest::peakIndex(wet)) - 100.0;
        EXPECT_LE(std::fabs(peak - c.wetDelay), 0.75) << c.factor;

        s.reset();
        const auto dry = render(s, in, 12.0f, 6.0f, 0.0f, true);
        for (std::size_t i = 0; i < in.size(); ++i) {
            const float want =
                i >= static_cast<std::size_t>(c.latency) ? in[i - static_cast<std::size_t>(c.latency)] : 0.0f;
            EXPECT_EQ(dry[i], want) << c.factor << " " << i;
        }
    }
}

// Power that a driven 7 kHz sine folds back onto frequencies that are not
// harmonics (48 kHz, 4800-sample window: 10 Hz bins, every image bin-aligned).
long double aliasPower(int factor) {
    const double sr = 48000;
    Saturator s;
    s.prepare(sr, factor);
    s.setTone(0);
    std::vector<float> in(9600);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(0.5 * std::sin(2.0 * 3.141592653589793 * 7000.0 * static_cast<double>(i) / sr));
    auto out = render(s, in, 6.0f, 0.0f, 100.0f, false);
    out.erase(out.begin(), out.begin() + 4800);
    long double power = 0.0L;
    // Harmonics 5, 7 and 9 of 7 kHz fold onto 13, 1 and 15 kHz.
    for (double hz : {13000.0, 1000.0, 15000.0}) {
        const long double a = oqtest::amplitudeAt(out, hz, sr);
        power += a * a;
    }
    return power;
}

TEST(Saturator, OversamplingSuppressesAliases) {
    const long double none = aliasPower(1), twice = aliasPower(2), four = aliasPower(4);
    const double twiceDb = static_cast<double>(10.0L * std::log10(twice / none));
    const double fourDb = static_cast<double>(10.0L * std::log10(four / none));
    std::printf("alias power against no oversampling: 2x %.1f dB, 4x %.1f dB\n", twiceDb, fourDb);
    EXPECT_LT(twiceDb, -30.0);
    EXPECT_LT(fourDb, -30.0);
}

TEST(Saturator, ToneTiltsAroundEightHundredHertz) {
    Saturator s;
    s.setTone(0);
    EXPECT_EQ(s.lowGain(), 1.0);
    EXPECT_EQ(s.highGain(), 1.0);
    s.setTone(100);
    EXPECT_NEAR(s.highGain(), std::pow(10.0, 6.0 / 20.0), 1e-12);
    EXPECT_NEAR(s.lowGain(), std::pow(10.0, -6.0 / 20.0), 1e-12);
    s.setTone(-150);
    EXPECT_NEAR(s.lowGain(), std::pow(10.0, 6.0 / 20.0), 1e-12);

    // Measured on small (nearly linear) sines: +100 lifts the top, cuts the bottom.
    s.prepare(48000, 1);
    s.setTone(100);
    std::vector<float> low(9600), high(9600);
    for (std::size_t i = 0; i < low.size(); ++i) {
        low[i] = static_cast<float>(1e-3 * std::sin(2.0 * 3.141592653589793 * 50.0 * static_cast<double>(i) / 48000));
        high[i] =
            static_cast<float>(1e-3 * std::sin(2.0 * 3.141592653589793 * 15000.0 * static_cast<double>(i) / 48000));
    }
    auto lo = render(s, low, 0.0f, 0.0f, 100.0f, false);
    s.reset();
    auto hi = render(s, high, 0.0f, 0.0f, 100.0f, false);
    lo.erase(lo.begin(), lo.begin() + 4800);
    hi.erase(hi.begin(), hi.begin() + 4800);
    EXPECT_NEAR(static_cast<double>(oqtest::toDb(oqtest::amplitudeAt(lo, 50, 48000) / 1e-3L)), -6.0, 0.5);
    EXPECT_NEAR(static_cast<double>(oqtest::toDb(oqtest::amplitudeAt(hi, 15000, 48000) / 1e-3L)), 6.0, 0.5);
}

TEST(Saturator, TapeHighCutFollowsTheRate) {
    const struct { double sr, hz; } cases[] = {{32000, 14000}, {24000, 10800}, {48000, 14000}};
    for (const auto& c : cases) {
        Saturator s;
        s.prepare(c.sr, 1);
        EXPECT_NEAR(s.tapeCoef(), 1.0 - std::exp(-2.0 * 3.141592653589793 * c.hz / c.sr), 1e-14) << c.sr;
    }
}

TEST(Saturator, SoftDriveAtZeroDecibelsGivesTanhOfTheInput) {
    Saturator s;
    s.prepare(48000, 1);
    s.setTone(0);
    std::vector<float> in{1.0f, -1.0f, 0.5f};
    const auto out = render(s, in, 0.0f, 0.0f, 100.0f, false);
    // Only the tilt smoother shapes the signal with tone 0; it has gain 1.
    EXPECT_FLOAT_EQ(out[0], static_cast<float>(std::tanh(1.0)));
    EXPECT_FLOAT_EQ(out[1], static_cast<float>(std::tanh(-1.0)));
}

TEST(Saturator, SilenceStaysExactlySilentInEveryMode) {
    for (int factor : {1, 2, 4})
        for (bool tape : {false, true}) {
            Saturator s;
            s.prepare(44100, factor);
            s.setTone(40);
            std::vector<float> in(32 * 400, 0.0f);
            in[3] = 0.7f;
            const auto out = render(s, in, 24.0f, 3.0f, 60.0f, tape);
            for (std::size_t i = in.size() - 32; i < in.size(); ++i) EXPECT_EQ(out[i], 0.0f) << factor << tape;
        }
}

} // namespace
