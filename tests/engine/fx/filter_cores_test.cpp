/*
 * Measures two filters and sets the results against transfer functions written out here in long
 * double. In the response tests an impulse goes through a filter in calls of 32 samples,
 * oqtest::dtft evaluates the recorded output at one frequency, and expectResponse compares the
 * magnitude with svfAnalytic or eqAnalytic. The remaining tests look at coefficient limits, key
 * tracking, reset, decay to exact zero and bit equality with a plain recurrence. Coefficients are
 * set before the first process call, and filter state carries over from call to call, so a test
 * that needs a clean start builds a new object or calls reset.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "dsp/fx/biquad_band.h"
#include "dsp/fx/svf_filter.h"
#include "support/spectrum.h"

namespace {

using oq::dsp::BiquadBand;
using oq::dsp::SvfFilter;
using oqtest::cld;
using oqtest::kPiL;

constexpr int kImpulseLength = 1 << 16;

// The callable holds the filter by reference, and the filter's state joins the separate calls into
// one response. A length that is not a multiple of 32 would make the last call run past both
// vectors.
template <class Run> std::vector<float> impulseResponse(Run run, int length = kImpulseLength) {
    std::vector<float> in(static_cast<std::size_t>(length), 0.0f), out(in.size(), 0.0f);
    in[0] = 1.0f;
    for (int i = 0; i < length; i += 32) run(in.data() + i, out.data() + i, 32);
    return out;
}

// Compares a measured response with the analytic one: within 0.01 dB where
// the analytic magnitude is above -60 dB, else within 1e-4 absolute.
void expectResponse(const std::vector<float>& h, long double hz, long double sr, cld expected, const char* what) {
    const long double got = std::abs(oqtest::dtft(h, hz, sr));
    const long double want = std::abs(expected);
    if (want > 1e-3L) {
        EXPECT_NEAR(static_cast<double>(oqtest::toDb(got)), static_cast<double>(oqtest::toDb(want)), 0.01)
            << what << " at " << static_cast<double>(hz) << " Hz";
    } else {
        // Decibels are useless near a zero of the response: a notch at its own cutoff has an
        // analytic magnitude of about 0, whose logarithm runs off towards minus infinity.
        EXPECT_NEAR(static_cast<double>(got), static_cast<double>(want), 1e-4)
            << what << " at " << static_cast<double>(hz) << " Hz";
    }
}

// The analog prototype through the bilinear transform with the cutoff
// prewarped: s = j tan(w/2) / tan(pi fc / sr).
cld svfAnalytic(int mode, long double fc, long double res, long double hz, long double sr) {
    // The cutoff is held between 10 Hz and 0.45 of the rate: 20000 Hz at 44100 becomes 19845, and
    // 5 Hz becomes 10.
    const long double held = fc < 10.0L ? 10.0L : std::min(0.45L * sr, fc);
    // Resonance in percent lowers the damping from sqrt(2) at 0 to 0.02 * sqrt(2), about 0.028, at
    // 100. The factor 0.98 keeps it above zero, so the denominator does not vanish at the cutoff.
    const long double k = std::sqrt(2.0L) * (1.0L - 0.98L * std::min(100.0L, res) / 100.0L);
    // At hz equal to the held cutoff the two tangents cancel and s = j. Then den = -1 + jk + 1 =
    // jk, which gives the low-pass a magnitude of 1/k there.
    const cld s(0.0L, std::tan(kPiL * hz / sr) / std::tan(kPiL * held / sr));
    const cld den = s * s + k * s + 1.0L;
    switch (mode) {
    case SvfFilter::Lowpass:
        return 1.0L / den;
    case SvfFilter::Highpass:
        return s * s / den;
    case SvfFilter::Bandpass:
        return s / den;
    default:
        // The notch: s * s + 1 is zero at s = j, the cutoff.
        return (s * s + 1.0L) / den;
    }
}

struct SvfCase {
    int mode;
    double cutoff;
    double res;
    double sr;
};

TEST(SvfFilter, MatchesAnalyticResponse) {
    const SvfCase cases[] = {
        {SvfFilter::Lowpass, 1000, 0, 48000},   {SvfFilter::Lowpass, 5000, 100, 48000},
        {SvfFilter::Highpass, 300, 30, 44100},  {SvfFilter::Highpass, 8000, 90, 96000},
        {SvfFilter::Bandpass, 2000, 50, 48000}, {SvfFilter::Bandpass, 700, 100, 44100},
        {SvfFilter::Notch, 1500, 0, 48000},     {SvfFilter::Notch, 3000, 70, 48000},
        {SvfFilter::Lowpass, 20000, 10, 44100}, // held at 19845 Hz
        {SvfFilter::Lowpass, 5, 0, 48000},      // held at 10 Hz
    };
    for (const SvfCase& c : cases) {
        SvfFilter f;
        f.setCoefficients(c.cutoff, c.res, c.sr);
        // The mode goes in with each process call and not with the coefficients, which are the
        // same for the four responses.
        const auto h = impulseResponse([&](const float* in, float* out, int n) { f.process(0, in, out, n, c.mode); });
        for (double hz : {20.0, 100.0, 440.0, 1000.0, 2500.0, 5000.0, 12000.0, 19000.0, c.cutoff}) {
            // From half the rate upwards the tangent in svfAnalytic passes its pole and the
            // comparison means nothing. The frequencies listed stay below that at 44100; the check
            // matters for cases added at lower rates.
            if (hz >= c.sr / 2) continue;
            expectResponse(h, hz, c.sr, svfAnalytic(c.mode, c.cutoff, c.res, hz, c.sr), "svf");
        }
    }
}

TEST(SvfFilter, ButterworthIsThreeDecibelsDownAtTheCutoff) {
    for (double sr : {44100.0, 48000.0, 96000.0}) {
        SvfFilter f;
        f.setCoefficients(1000, 0, sr);
        EXPECT_DOUBLE_EQ(f.damping(), std::sqrt(2.0));
        const auto h =
            impulseResponse([&](const float* in, float* out, int n) { f.process(0, in, out, n, SvfFilter::Lowpass); });
        // With k = sqrt(2) the magnitude at the cutoff is 1/sqrt(2), which is -3.0103 dB. At 0 Hz
        // s is 0 and the low-pass passes the signal unchanged.
        EXPECT_NEAR(static_cast<double>(oqtest::toDb(std::abs(oqtest::dtft(h, 1000, sr)))), -3.0103, 0.01);
        EXPECT_NEAR(static_cast<double>(oqtest::toDb(std::abs(oqtest::dtft(h, 0, sr)))), 0.0, 0.01);
    }
}

TEST(SvfFilter, CutoffIsHeldBelowFortyFivePercentOfTheRate) {
    // 0.45 * 44100 = 19845 and 0.45 * 32000 = 14400 fall below the 20000 Hz asked for, so the
    // limit acts. At 96000 the limit would be 43200, so 20000 goes through as it is.
    const struct { double sr, expectedHz; } cases[] = {{44100, 19845}, {32000, 14400}, {96000, 20000}};
    for (const auto& c : cases) {
        SvfFilter f;
        f.setCoefficients(20000, 0, c.sr);
        EXPECT_NEAR(f.g(), std::tan(3.141592653589793 * c.expectedHz / c.sr), 1e-12) << c.sr;
    }
}

TEST(SvfFilter, ResonanceNarrowsTheDampingAndPeaksAtTheCutoff) {
    SvfFilter f;
    f.setCoefficients(2000, 100, 48000);
    EXPECT_NEAR(f.damping(), 0.02 * std::sqrt(2.0), 1e-15);
    const auto h =
        impulseResponse([&](const float* in, float* out, int n) { f.process(0, in, out, n, SvfFilter::Lowpass); });
    // 1/k at the cutoff: about +31 dB.
    EXPECT_NEAR(static_cast<double>(oqtest::toDb(std::abs(oqtest::dtft(h, 2000, 48000)))),
                -20.0 * std::log10(0.02 * std::sqrt(2.0)), 0.01);
}

TEST(SvfFilter, KeytrackMovesOneOctavePerOctaveAroundMiddleC) {
    // Note 72 lies 12 semitones above 60, so full tracking doubles the cutoff. At 50 percent the
    // shift is half an octave, a factor of sqrt(2).
    EXPECT_NEAR(SvfFilter::keytracked(1000, 72, 100), 2000.0, 1e-9);
    EXPECT_NEAR(SvfFilter::keytracked(1000, 48, 100), 500.0, 1e-9);
    EXPECT_NEAR(SvfFilter::keytracked(1000, 72, 50), 1000.0 * std::sqrt(2.0), 1e-9);
    EXPECT_EQ(SvfFilter::keytracked(1000, 72, 0), 1000.0);
    // Pushed below 10 Hz: the filter holds it at 10 Hz.
    const double fc = SvfFilter::keytracked(20, 0, 100);
    // Note 0 is five octaves below 60, so 20 Hz becomes 20 / 32 = 0.625 Hz. keytracked returns
    // that unclamped; the limit belongs to setCoefficients, which is why both filters end with the
    // same g.
    EXPECT_LT(fc, 10.0);
    SvfFilter a, b;
    a.setCoefficients(fc, 0, 48000);
    b.setCoefficients(10, 0, 48000);
    EXPECT_EQ(a.g(), b.g());
}

TEST(SvfFilter, ChannelsAreIndependentAndResetClearsOnlyTheStates) {
    SvfFilter f;
    f.setCoefficients(500, 40, 48000);
    std::vector<float> in(64, 0.5f), outL(64), outR(64);
    f.process(0, in.data(), outL.data(), 64, SvfFilter::Lowpass);
    // Read before the reset so that the next check shows the coefficients survive it. The second
    // process call relies on this, since it sets none again.
    const double g = f.g();
    f.reset();
    EXPECT_EQ(f.g(), g);
    f.process(1, in.data(), outR.data(), 64, SvfFilter::Lowpass);
    EXPECT_EQ(outL, outR);
}

TEST(SvfFilter, SilenceDecaysToExactZero) {
    for (int mode = 0; mode < 4; ++mode) {
        SvfFilter f;
        // Full resonance gives the least damping and so the longest ringing, the hardest case for
        // reaching zero.
        f.setCoefficients(300, 100, 48000);
        std::vector<float> in(32, 0.0f), out(32);
        in[0] = 1.0f;
        f.process(0, in.data(), out.data(), 32, mode);
        in[0] = 0.0f;
        bool silent = false;
        // At most 20000 calls of 32 samples, about 13 s at 48 kHz. The loop ends at the first
        // block that is zero throughout, so the bound is used up only when the test is about to
        // fail.
        for (int t = 0; t < 20000 && !silent; ++t) {
            f.process(0, in.data(), out.data(), 32, mode);
            silent = true;
            for (float v : out) silent = silent && v == 0.0f;
        }
        EXPECT_TRUE(silent) << mode;
        // Once flushed the states stay at exact zero.
        f.process(0, in.data(), out.data(), 32, mode);
        for (float v : out) EXPECT_EQ(v, 0.0f);
    }
}

// The cookbook formulas, independently in long double.
cld eqAnalytic(int type, long double freq, long double gain, long double q, long double hz, long double sr) {
    // The divisor is 40 and not 20 because A enters twice. A peak has the gain (1 + alpha * A) /
    // (1 + alpha / A) = A * A at its centre: 12 dB gives A = 1.995 and a gain of 3.98.
    const long double A = std::pow(10.0L, gain / 40.0L);
    const long double f0 = freq < 10.0L ? 10.0L : std::min(0.45L * sr, freq);
    const long double w0 = 2.0L * kPiL * f0 / sr;
    const long double cw = std::cos(w0), sw = std::sin(w0);
    // Q is held at 0.05 or more, which also keeps the division finite for a Q of 0.
    const long double alpha = sw / (2.0L * std::max(q, 0.05L));
    const long double sq = 2.0L * std::sqrt(A) * alpha;
    long double b[3], a[3];
    // At 0 Hz the coefficient sums are 4 * A * A * (1 - cw) over 4 * (1 - cw), so the low shelf
    // gives A * A, the full gain. At half the rate the same sums give 1. The high shelf mirrors
    // this.
    if (type == BiquadBand::LowShelf) {
        b[0] = A * ((A + 1) - (A - 1) * cw + sq);
        b[1] = 2 * A * ((A - 1) - (A + 1) * cw);
        b[2] = A * ((A + 1) - (A - 1) * cw - sq);
        a[0] = (A + 1) + (A - 1) * cw + sq;
        a[1] = -2 * ((A - 1) + (A + 1) * cw);
        a[2] = (A + 1) + (A - 1) * cw - sq;
    } else if (type == BiquadBand::HighShelf) {
        b[0] = A * ((A + 1) + (A - 1) * cw + sq);
        b[1] = -2 * A * ((A - 1) + (A + 1) * cw);
        b[2] = A * ((A + 1) + (A - 1) * cw - sq);
        a[0] = (A + 1) - (A - 1) * cw + sq;
        a[1] = 2 * ((A - 1) - (A + 1) * cw);
        a[2] = (A + 1) - (A - 1) * cw - sq;
    } else {
        b[0] = 1 + alpha * A;
        b[1] = -2 * cw;
        b[2] = 1 - alpha * A;
        a[0] = 1 + alpha / A;
        a[1] = -2 * cw;
        a[2] = 1 - alpha / A;
    }
    const long double w = 2.0L * kPiL * hz / sr;
    const cld z1 = std::polar(1.0L, -w), z2 = std::polar(1.0L, -2.0L * w);
    // The coefficients are left undivided by a[0], since the quotient cancels any common factor.
    return (b[0] + b[1] * z1 + b[2] * z2) / (a[0] + a[1] * z1 + a[2] * z2);
}

struct EqCase {
    int type;
    float freq;
    double gain;
    double q;
    double sr;
};

TEST(BiquadBand, MatchesTheCookbookResponse) {
    const EqCase cases[] = {
        {BiquadBand::Peak, 1000, 12, 0.707f, 48000},  {BiquadBand::Peak, 3000, -18, 4, 44100},
        {BiquadBand::Peak, 200, 6, 10, 48000},        {BiquadBand::LowShelf, 250, 12, 0.707, 48000},
        {BiquadBand::LowShelf, 800, -24, 2, 96000},   {BiquadBand::HighShelf, 4000, 9, 0.5, 44100},
        {BiquadBand::HighShelf, 20000, -6, 1, 44100}, // held at 19845 Hz
        {BiquadBand::Peak, 1000, 10, 0.01, 48000},    // q acts as 0.05
    };
    for (const EqCase& c : cases) {
        BiquadBand band;
        band.setCoefficients(c.type, c.freq, c.gain, c.q, c.sr);
        std::vector<float> other(32);
        const auto h =
            impulseResponse([&](const float* in, float* out, int n) { band.process(in, in, other.data(), out, n); });
        for (double hz :
             {0.0, 30.0, 100.0, 250.0, 1000.0, 3000.0, 4000.0, 10000.0, 18000.0, static_cast<double>(c.freq)}) {
            if (hz >= c.sr / 2) continue;
            expectResponse(h, hz, c.sr, eqAnalytic(c.type, c.freq, c.gain, c.q, hz, c.sr), "eq");
        }
    }
}

TEST(BiquadBand, ShelvesReachTheirGainAtTheFarEnd) {
    const double sr = 48000;
    BiquadBand low, high;
    low.setCoefficients(BiquadBand::LowShelf, 1000, 12, 0.707, sr);
    high.setCoefficients(BiquadBand::HighShelf, 1000, -9, 0.707, sr);
    std::vector<float> other(32);
    const auto hl =
        impulseResponse([&](const float* in, float* out, int n) { low.process(in, in, out, other.data(), n); });
    const auto hh =
        impulseResponse([&](const float* in, float* out, int n) { high.process(in, in, out, other.data(), n); });
    EXPECT_NEAR(static_cast<double>(oqtest::toDb(std::abs(oqtest::dtft(hl, 0, sr)))), 12.0, 0.01);
    // The low shelf reaches exactly 0 dB at half the rate, 24 kHz. 20 kHz lies a little short of
    // that, hence the wider tolerance.
    EXPECT_NEAR(static_cast<double>(oqtest::toDb(std::abs(oqtest::dtft(hl, 20000, sr)))), 0.0, 0.05);
    EXPECT_NEAR(static_cast<double>(oqtest::toDb(std::abs(oqtest::dtft(hh, 24000, sr)))), -9.0, 0.01);
    EXPECT_NEAR(static_cast<double>(oqtest::toDb(std::abs(oqtest::dtft(hh, 0, sr)))), 0.0, 0.01);
}

TEST(BiquadBand, PeakWithZeroGainIsTheIdentity) {
    BiquadBand band;
    band.setCoefficients(BiquadBand::Peak, 1234, 0, 3, 48000);
    std::vector<float> in(4096), out(4096);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(std::sin(0.37 * i) * 0.8 + 0.1 * std::cos(2.1 * i));
    std::vector<float> other(in.size());
    for (std::size_t i = 0; i < in.size(); i += 32)
        band.process(in.data() + i, in.data() + i, out.data() + i, other.data() + i, 32);
    // With A = 1 numerator and denominator are equal, but the recurrence still rounds at each
    // step, so the output is compared within a tolerance. The two channels do the same arithmetic
    // on the same input and must agree exactly.
    for (std::size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(out[i], in[i], 1e-6f) << i;
    EXPECT_EQ(out, other);
}

TEST(BiquadBand, SilenceDecaysToExactZero) {
    BiquadBand band;
    // The ringing depends on alpha / A, so a boost of 24 dB (A about 3.98) at Q 10 rings as long
    // as a Q near 40 would. That is why the loop allows 50000 calls.
    band.setCoefficients(BiquadBand::Peak, 100, 24, 10, 48000);
    std::vector<float> in(32, 0.0f), out(32), other(32);
    in[0] = 1.0f;
    band.process(in.data(), in.data(), out.data(), other.data(), 32);
    in[0] = 0.0f;
    bool silent = false;
    for (int t = 0; t < 50000 && !silent; ++t) {
        band.process(in.data(), in.data(), out.data(), other.data(), 32);
        silent = true;
        for (float v : out) silent = silent && v == 0.0f;
    }
    EXPECT_TRUE(silent);
}

// Both channels at once give the bits of the recurrence run on each alone,
// states flushed at the ends of calls that ask for it.
TEST(BiquadBand, ChannelsTogetherGiveTheBitsOfTheRecurrence) {
    BiquadBand band;
    band.setCoefficients(BiquadBand::HighShelf, 3000, 7.5, 0.9, 44100);
    // The band's own coefficients feed the reference, so this test judges the recurrence alone;
    // the response test covers the formulas.
    const BiquadBand::Coefs c = band.coefs();
    std::vector<float> inL(3200), inR(3200), outL(3200), outR(3200);
    for (std::size_t i = 0; i < inL.size(); ++i) {
        // The inputs stop at different samples, leaving one channel decaying while the other still
        // plays, and the right is a thousand times quieter.
        inL[i] = i < 2000 ? static_cast<float>(std::sin(0.37 * i)) : 0.0f;
        inR[i] = i < 1000 ? static_cast<float>(std::cos(1.9 * i) * 1e-3) : 0.0f;
    }
    // The last argument asks for the flush on every second call of 20 samples: the calls starting
    // at 20, 60, 100 and so on, which end at samples 39, 79, 119. The reference flushes at i % 40
    // == 39 to match.
    for (std::size_t i = 0; i < inL.size(); i += 20)
        band.process(inL.data() + i, inR.data() + i, outL.data() + i, outR.data() + i, 20, i % 40 == 20);
    for (const auto& [in, out] : {std::pair{&inL, &outL}, std::pair{&inR, &outR}}) {
        double z1 = 0.0, z2 = 0.0;
        for (std::size_t i = 0; i < in->size(); ++i) {
            const double x = (*in)[i];
            const double y = c.b0 * x + z1;
            ASSERT_EQ(std::bit_cast<std::uint32_t>((*out)[i]), std::bit_cast<std::uint32_t>(static_cast<float>(y)))
                << i;
            // Floating-point addition is not associative, so regrouping these terms could change
            // the last bit and fail the comparison.
            z1 = z2 + (c.b1 * x - c.d1 * y);
            z2 = x * c.b2 - y * c.d2;
            if (i % 40 == 39) {
                z1 = std::fabs(z1) < 1e-30 ? 0.0 : z1;
                z2 = std::fabs(z2) < 1e-30 ? 0.0 : z2;
            }
        }
    }
}

} // namespace
