#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "dsp/fx/half_band.h"
#include "dsp/fx/saturator.h"
#include "maths/fm.h"
#include "support/spectrum.h"

namespace {

using oq::dsp::Saturator;

struct Run {
    std::vector<float> drive, output, mix;
};

// Processes the same input on both channels in ticks of 32 with constant
// drive/output/mix; the channels must come out alike.
std::vector<float> render(Saturator& s, const std::vector<float>& in, float drive, float output, float mix, bool tape) {
    std::vector<float> outL(in.size()), outR(in.size());
    const std::vector<float> d(32, drive), o(32, output), m(32, mix);
    for (std::size_t i = 0; i < in.size(); i += 32) {
        const int n = static_cast<int>(std::min<std::size_t>(32, in.size() - i));
        s.process(in.data() + i, in.data() + i, outL.data() + i, outR.data() + i, n, d.data(), o.data(), m.data(),
                  tape);
    }
    EXPECT_EQ(outL, outR);
    return outL;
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
        const std::vector<double> taps = oq::dsp::halfBandTaps(n);
        double sum = 0.0;
        for (double t : taps) sum += t;
        EXPECT_NEAR(sum, 1.0, 1e-15);
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(taps[static_cast<std::size_t>(i)], taps[static_cast<std::size_t>(n - 1 - i)], 1e-15);
        EXPECT_NEAR(taps[static_cast<std::size_t>(n / 2)], 0.5, 0.01);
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

// One half-band stage as its formulas read: a ring of N values that holds the
// stuffed zeros too, each output the full sum in tap order.
struct ReferenceStage {
    explicit ReferenceStage(int n) : taps(oq::dsp::halfBandTaps(n)), up(taps.size()), down(taps.size()) {}
    double fir(const std::vector<double>& ring, std::size_t newest) const {
        double sum = 0.0;
        for (std::size_t i = 0; i < taps.size(); ++i) sum += taps[i] * ring[(newest + ring.size() - i) % ring.size()];
        return sum;
    }
    void push(std::vector<double>& ring, std::size_t& pos, double v) {
        pos = (pos + 1) % ring.size();
        ring[pos] = v;
    }
    void upsample(double u, double& first, double& second) {
        push(up, upPos, u + u);
        first = fir(up, upPos);
        push(up, upPos, 0.0);
        second = fir(up, upPos);
    }
    double downsample(double p, double q) {
        push(down, downPos, p);
        push(down, downPos, q);
        return fir(down, downPos);
    }
    std::vector<double> taps, up, down;
    std::size_t upPos = 0, downPos = 0;
};

// The saturator as its formulas read, one channel at a time, each half-band
// output the full sum over a ring that holds the stuffed zeros too.
class ReferenceSaturator {
  public:
    ReferenceSaturator(int factor, double sampleRate, double tone)
        : factor_(factor), latency_(Saturator::latencyFor(factor)), a_(31), b_(17) {
        Saturator probe;
        probe.prepare(sampleRate, factor);
        probe.setTone(tone);
        tapeCoef_ = probe.tapeCoef();
        lowGain_ = probe.lowGain();
        highGain_ = probe.highGain();
        tiltCoef_ = 1.0 - oq::fm::exp(-6.283185307179586 * 800.0 / sampleRate);
    }

    // One whole channel, drive, output and mix per sample.
    std::vector<float> run(const std::vector<float>& in, const std::vector<float>& drive,
                           const std::vector<float>& output, const std::vector<float>& mix, bool tape) {
        std::vector<float> out(in.size());
        double tapeState = 0.0, tiltState = 0.0;
        for (std::size_t i = 0; i < in.size(); ++i) {
            const double g = oq::fm::exp(static_cast<double>(drive[i]) * 0.11512925464970229);
            const double outGain = oq::fm::exp(static_cast<double>(output[i]) * 0.11512925464970229);
            double y = shaped(in[i], g, tape);
            if (tape) y = tapeState = flush((y - tapeState) * tapeCoef_ + tapeState);
            tiltState = flush((y - tiltState) * tiltCoef_ + tiltState);
            const double wet = (lowGain_ * tiltState + (y - tiltState) * highGain_) * outGain;
            const double d = i >= static_cast<std::size_t>(latency_)
                                 ? static_cast<double>(in[i - static_cast<std::size_t>(latency_)])
                                 : 0.0;
            const double m = static_cast<double>(mix[i]) / 100.0;
            out[i] = static_cast<float>(m * wet + (1.0 - m) * (latency_ > 0 ? d : static_cast<double>(in[i])));
        }
        return out;
    }

  private:
    static double flush(double v) { return std::fabs(v) < 1e-30 ? 0.0 : v; }

    double shaped(double x, double g, bool tape) {
        const auto s = [&](double v) { return Saturator::shape(v, g, tape); };
        if (factor_ == 1) return s(x);
        double u0, u1;
        a_.upsample(x, u0, u1);
        if (factor_ == 2) return a_.downsample(s(u0), s(u1));
        double q0, q1, q2, q3;
        b_.upsample(u0, q0, q1);
        b_.upsample(u1, q2, q3);
        const double w0 = b_.downsample(s(q0), s(q1));
        const double w1 = b_.downsample(s(q2), s(q3));
        return a_.downsample(w0, w1);
    }

    int factor_;
    int latency_;
    ReferenceStage a_, b_;
    double tapeCoef_ = 0.0, tiltCoef_ = 0.0, lowGain_ = 1.0, highGain_ = 1.0;
};

// Each half-band output, in double precision, is bit for bit the full sum
// over the ring with its stuffed zeros, in tap order, in both lanes, for
// stretches of every length up to the most the histories take (so that
// their kept values move back to the start many times).
template <int N> void halfBandMatchesTheFullSums() {
    using Stage = oq::dsp::HalfBand<N>;
    constexpr int kMost = 8;
    const Stage stage;
    oq::dsp::History<Stage::kInputs - 1, kMost> upHistory;
    oq::dsp::History<N - 1, 2 * kMost> downHistory;
    ReferenceStage left(N), right(N);
    std::uint32_t seed = 3;
    const auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    };
    const auto expectBits = [](oq::lanes::D2 got, double wantLow, double wantHigh) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(oq::lanes::low(got)), std::bit_cast<std::uint64_t>(wantLow));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(oq::lanes::high(got)), std::bit_cast<std::uint64_t>(wantHigh));
    };
    for (int i = 0, n = 1; i < 500; i += n, n = n % kMost + 1) {
        oq::lanes::D2* up = upHistory.stretch(n);
        oq::lanes::D2* down = downHistory.stretch(2 * n);
        for (int k = 0; k < n; ++k) {
            const double l = noise(), r = (i + k) % 50 < 10 ? 0.0 : noise() * 1e3;
            up[k] = Stage::upInput(oq::lanes::pair(l, r));
            oq::lanes::D2 first, second;
            stage.up(up + k, first, second);
            double wantFirst[2], wantSecond[2];
            left.upsample(l, wantFirst[0], wantSecond[0]);
            right.upsample(r, wantFirst[1], wantSecond[1]);
            expectBits(first, wantFirst[0], wantFirst[1]);
            expectBits(second, wantSecond[0], wantSecond[1]);

            const double p = noise(), q = noise() * 7.0;
            down[2 * k] = oq::lanes::pair(p, q);
            down[2 * k + 1] = oq::lanes::pair(q, -p);
            expectBits(stage.down(down + 2 * k + 1), left.downsample(p, q), right.downsample(q, -p));
        }
        upHistory.advance(n);
        downHistory.advance(2 * n);
        if (testing::Test::HasFailure()) return;
    }
}

TEST(Saturator, HalfBandStagesGiveTheBitsOfTheFullSums) {
    halfBandMatchesTheFullSums<31>();
    halfBandMatchesTheFullSums<17>();
}

TEST(Saturator, BothChannelsTogetherGiveTheBitsOfTheFormulas) {
    // Different signals on the two channels, loud enough to pass the curve's
    // ends, with a quiet stretch (the curve's cubic near zero) and silence;
    // drive and output move in steps, the mix from sample to sample except
    // in every other stretch of 300 samples. Calls of many lengths, shorter
    // and longer than a tick; a row that holds one value over a call is
    // passed as held, as the program passes it.
    const std::size_t n = 32 * 150;
    std::vector<float> inL(n), inR(n), drive(n), output(n), mix(n);
    std::uint32_t seed = 7;
    const auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
    };
    for (std::size_t i = 0; i < n; ++i) {
        const float scale = i < n / 3 ? 4.0f : i < n / 2 ? 2e-5f : i < 2 * n / 3 ? 0.0f : 0.7f;
        inL[i] = noise() * scale;
        inR[i] = i % 97 == 0 ? 30.0f : noise() * scale * 0.5f;
        drive[i] = static_cast<float>(6 * ((i / 40) % 4));
        output[i] = static_cast<float>(-3 * ((i / 50) % 3));
        mix[i] = (i / 300) % 2 == 1 ? 80.0f : i % 3 == 0 ? 100.0f : 65.0f;
    }
    const auto row = [](const std::vector<float>& values, std::size_t at, std::size_t count) {
        const float* v = values.data() + at;
        return oq::dsp::ParamRow(v, std::all_of(v, v + count, [v](float x) { return x == v[0]; }));
    };
    const std::size_t lengths[] = {32, 1, 45, 7, 100, 3, 64, 31, 33};
    for (int factor : {1, 2, 4})
        for (bool tape : {false, true}) {
            SCOPED_TRACE(testing::Message() << "factor " << factor << (tape ? " tape" : " soft"));
            Saturator s;
            s.prepare(44100, factor);
            s.setTone(-35);
            std::vector<float> outL(n), outR(n);
            for (std::size_t i = 0, k = 0; i < n; ++k) {
                const std::size_t count = std::min(n - i, lengths[k % std::size(lengths)]);
                s.process(inL.data() + i, inR.data() + i, outL.data() + i, outR.data() + i, static_cast<int>(count),
                          row(drive, i, count), row(output, i, count), row(mix, i, count), tape);
                i += count;
            }
            const std::vector<float> wantL = ReferenceSaturator(factor, 44100, -35).run(inL, drive, output, mix, tape);
            const std::vector<float> wantR = ReferenceSaturator(factor, 44100, -35).run(inR, drive, output, mix, tape);
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(outL[i]), std::bit_cast<std::uint32_t>(wantL[i])) << "L " << i;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(outR[i]), std::bit_cast<std::uint32_t>(wantR[i])) << "R " << i;
            }
        }
}

} // namespace
