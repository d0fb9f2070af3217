/*
 * Tests a stereo reverb built on eight delay lines, first by its derived values (line lengths,
 * gains, ring sizes), then by what comes out: decay time, arrival of the first reflection, width,
 * mix, reset and the end of the tail. The last test runs it beside ReferenceFdn, a plain
 * sample-by-sample model, and demands equal bits. A reverb is prepared for a rate, then given
 * settings, then processed, and its rings carry sound from one call to the next. ReferenceFdn
 * copies its derived values from the reverb, so it must be set again after each change there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "dsp/fx/fdn_reverb.h"

namespace {

using oq::dsp::FdnReverb;

struct StereoOut {
    std::vector<float> l, r;
};

// Both inputs must have the same length, as the left one sizes the outputs and the loop. The last
// call takes what remains, so any length works, and rv keeps its state for a later run.
StereoOut run(FdnReverb& rv, const std::vector<float>& inL, const std::vector<float>& inR, double predelay, float mix) {
    StereoOut out{std::vector<float>(inL.size()), std::vector<float>(inL.size())};
    const std::vector<float> m(32, mix);
    for (std::size_t i = 0; i < inL.size(); i += 32) {
        const int n = static_cast<int>(std::min<std::size_t>(32, inL.size() - i));
        rv.process(inL.data() + i, inR.data() + i, out.l.data() + i, out.r.data() + i, n, predelay, m.data());
    }
    return out;
}

TEST(FdnReverb, LineLengthsFollowRateAndSize) {
    const struct {
        double sr;
        std::uint32_t lengths[8];
    } cases[] = {
        {44100, {1310, 1636, 1813, 1927, 2351, 2642, 2959, 3250}},
        {48000, {1426, 1781, 1973, 2098, 2558, 2875, 3221, 3538}},
        {96000, {2851, 3562, 3946, 4195, 5117, 5750, 6442, 7075}},
    };
    for (const auto& c : cases) {
        FdnReverb rv;
        rv.prepare(c.sr);
        rv.set({50, 2, 6000, 100});
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(rv.lineLength(k), c.lengths[k]) << c.sr << " line " << k;
            // Size 0 halves and 100 multiplies by 1.5, rounded to whole samples.
            const double base = FdnReverb::kBaseMs[static_cast<std::size_t>(k)] * c.sr / 1000.0;
            rv.set({0, 2, 6000, 100});
            EXPECT_EQ(rv.lineLength(k), static_cast<std::uint32_t>(std::lround(base * 0.5))) << k;
            rv.set({100, 2, 6000, 100});
            EXPECT_EQ(rv.lineLength(k), static_cast<std::uint32_t>(std::lround(base * 1.5))) << k;
            // Checked at size 100, the longest setting tested: the ring must hold the line with at
            // least 12 samples to spare.
            EXPECT_GE(rv.line(k).length(), rv.lineLength(k) + 12) << k;
            // Puts size 50 back, as the first check for the next line expects it.
            rv.set({50, 2, 6000, 100});
        }
    }
    FdnReverb rv;
    rv.prepare(48000);
    EXPECT_EQ(rv.line(0).length(), 4096u);
    EXPECT_EQ(rv.line(7).length(), 8192u);
    EXPECT_EQ(rv.predelayRing().length(), 16384u);
}

TEST(FdnReverb, GainsGiveSixtyDecibelsOverTheDecay) {
    FdnReverb rv;
    rv.prepare(48000);
    rv.set({50, 2, 6000, 100});
    EXPECT_NEAR(rv.lineGain(0), 0.9025, 1e-4);
    // 6.9078 is ln(1000) and 96000 is the 2 s decay in samples. A longer line loses more per pass,
    // so that all of them fall at the same rate per second.
    EXPECT_NEAR(rv.lineGain(0), std::exp(-6.907755278982138 * 1426 / 96000.0), 1e-15);
    // Sound goes round line k 96000 / length times in 2 s, and its gain raised to that power must
    // be 0.001, which is -60 dB.
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(std::pow(rv.lineGain(k), 96000.0 / rv.lineLength(k)), 0.001, 1e-12) << k;
}

// Decay time measured by Schroeder backward integration of the impulse
// response: the -5 to -35 dB slope extrapolated to 60 dB. The decay setting
// holds for the band the damping leaves alone, so the response is measured
// below 250 Hz (two one-pole low-passes) where the damping costs nothing.
double measuredDecay(double sr, double decay, double size) {
    FdnReverb rv;
    rv.prepare(sr);
    rv.set({size, decay, 20000, 100});
    // One and a half decay times take the tail to about -90 dB, well past the -35 dB point the
    // slope needs.
    const auto n = static_cast<std::size_t>(sr * decay * 1.5);
    std::vector<float> in(n, 0.0f);
    in[0] = 1.0f;
    const auto out = run(rv, in, in, 0.0, 100.0f);
    const long double c = 1.0L - std::exp(-2.0L * 3.14159265358979323846L * 250.0L / static_cast<long double>(sr));
    long double l1 = 0, l2 = 0, r1 = 0, r2 = 0;
    std::vector<long double> energy(n);
    for (std::size_t i = 0; i < n; ++i) {
        l1 += (out.l[i] - l1) * c;
        l2 += (l1 - l2) * c;
        r1 += (out.r[i] - r1) * c;
        r2 += (r1 - r2) * c;
        energy[i] = l2 * l2 + r2 * r2;
    }
    // One element longer than the energy, with a zero at the end, so that the backward sum has a
    // value to start from. The result never rises with time, which lets crossing stop at the first
    // sample at or below its level.
    std::vector<long double> edc(n + 1, 0.0L);
    for (std::size_t i = n; i-- > 0;) edc[i] = edc[i + 1] + energy[i];
    auto crossing = [&](double db) {
        // The curve holds energy, not amplitude, so the decibels are divided by 10.
        const long double level = edc[0] * std::pow(10.0L, static_cast<long double>(db) / 10.0L);
        std::size_t i = 0;
        while (i < n && edc[i] > level) ++i;
        return static_cast<double>(i) / sr;
    };
    // The slope spans 30 dB, so twice its duration is the time for 60. A decay of 1 s takes 0.5 s
    // from -5 to -35 dB.
    return 2.0 * (crossing(-35) - crossing(-5));
}

TEST(FdnReverb, MeasuredDecayTimeMatchesTheSetting) {
    const struct {
        double sr, decay, size;
    } cases[] = {{48000, 1.0, 50}, {44100, 2.0, 20}, {96000, 0.5, 90}, {48000, 4.0, 100}};
    for (const auto& c : cases) {
        const double t = measuredDecay(c.sr, c.decay, c.size);
        EXPECT_NEAR(t, c.decay, 0.1 * c.decay) << c.sr << " " << c.decay;
    }
}

TEST(FdnReverb, PredelayPostponesTheFirstReflection) {
    const struct {
        double ms;
        // With no predelay the impulse first shows after the shortest line, 1426 samples. A
        // predelay of P samples adds P - 1: 10 ms is 480 samples and adds 479, 200 ms is 9600 and
        // adds 9599.
        std::size_t first;
    } cases[] = {{0, 1426}, {10, 479 + 1426}, {200, 9599 + 1426}};
    for (const auto& c : cases) {
        FdnReverb rv;
        rv.prepare(48000);
        rv.set({50, 2, 6000, 100});
        std::vector<float> in(12000, 0.0f);
        in[0] = 1.0f;
        // Fully wet, as any dry part would put the impulse itself at sample 0.
        const auto out = run(rv, in, in, c.ms, 100.0f);
        std::size_t first = 0;
        while (first < in.size() && out.l[first] == 0.0f && out.r[first] == 0.0f) ++first;
        EXPECT_EQ(first, c.first) << c.ms;
    }
}

TEST(FdnReverb, WidthAndMix) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> l(9600), r(9600);
    for (auto& v : l) v = u(rng);
    for (auto& v : r) v = u(rng);

    FdnReverb mono;
    mono.prepare(48000);
    mono.set({60, 1.5, 8000, 0});
    EXPECT_EQ(mono.widthFactor(), 0.0);
    const auto m = run(mono, l, r, 5, 100.0f);
    // Width 0 removes the side signal, so both outputs are the mid value and match exactly,
    // although the two inputs differ.
    EXPECT_EQ(m.l, m.r);

    FdnReverb wide;
    wide.prepare(48000);
    wide.set({60, 1.5, 8000, 100});
    const auto w = run(wide, l, r, 5, 100.0f);
    double side = 0, mid = 0;
    for (std::size_t i = 0; i < l.size(); ++i) {
        // Mid is the same whatever the width.
        ASSERT_NEAR(0.5f * (w.l[i] + w.r[i]), m.l[i], 1e-6f) << i;
        side += std::fabs(static_cast<double>(w.l[i] - w.r[i]));
        mid += std::fabs(static_cast<double>(m.l[i]));
    }
    // Guards against a width setting that does nothing: the difference between the channels must
    // be a real share of the mid signal.
    EXPECT_GT(side, 0.1 * mid);

    FdnReverb dry;
    dry.prepare(48000);
    dry.set({60, 1.5, 8000, 100});
    const auto d = run(dry, l, r, 5, 0.0f);
    // At mix 0 the wet part is multiplied by 0 and the dry by 1, so the input returns exactly and
    // without the predelay.
    EXPECT_EQ(d.l, l);
    EXPECT_EQ(d.r, r);
}

TEST(FdnReverb, ResetClearsLikeAFreshNetworkAndSilenceEndsInZeros) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> a(20000), b(20000);
    for (auto& v : a) v = u(rng);
    for (auto& v : b) v = u(rng);
    const FdnReverb::Settings s{80, 3, 5000, 70};
    FdnReverb used;
    used.prepare(48000);
    used.set(s);
    run(used, a, b, 37, 50.0f);
    // The settings must outlast the reset, since set is not called again. The inputs are then
    // swapped, and any sound left from the first run would make x differ from y.
    used.reset();
    FdnReverb fresh;
    fresh.prepare(48000);
    fresh.set(s);
    const auto x = run(used, b, a, 37, 50.0f);
    const auto y = run(fresh, b, a, 37, 50.0f);
    EXPECT_EQ(x.l, y.l);
    EXPECT_EQ(x.r, y.r);

    FdnReverb tail;
    tail.prepare(48000);
    // The tail runs 4 s with a decay of 0.1 s, forty times the decay time. The last 4800 samples
    // must be exact zeros and not merely tiny values.
    tail.set({50, 0.1, 6000, 100});
    std::vector<float> imp(48000 * 4, 0.0f);
    imp[0] = 1.0f;
    const auto t = run(tail, imp, imp, 0, 100.0f);
    for (std::size_t i = t.l.size() - 4800; i < t.l.size(); ++i) {
        ASSERT_EQ(t.l[i], 0.0f) << i;
        ASSERT_EQ(t.r[i], 0.0f) << i;
    }
}

// The network as its formulas read, sample by sample, over rings of the
// same lengths that are really zeroed at a reset.
class ReferenceFdn {
  public:
    explicit ReferenceFdn(double sampleRate) : sampleRate_(sampleRate) {
        // A temporary reverb, prepared only to read its ring lengths.
        FdnReverb sizes;
        sizes.prepare(sampleRate);
        for (int k = 0; k < 8; ++k) lines_[k].assign(sizes.line(k).length(), 0.0f);
        predelay_.assign(sizes.predelayRing().length(), 0.0f);
    }
    // Takes the settings' derived values from the core under test (their
    // formulas have tests of their own).
    void set(const FdnReverb& core) {
        for (int k = 0; k < 8; ++k) {
            len_[k] = core.lineLength(k);
            gain_[k] = core.lineGain(k);
        }
        dampCoef_ = core.dampCoef();
        width_ = core.widthFactor();
    }
    // Clears the sound and the damping states but keeps the settings and pos_. Over rings full of
    // zeros the position makes no difference.
    void reset() {
        for (auto& line : lines_) std::fill(line.begin(), line.end(), 0.0f);
        std::fill(predelay_.begin(), predelay_.end(), 0.0f);
        std::fill(std::begin(damp_), std::end(damp_), 0.0);
    }
    void process(const float* inL, const float* inR, float* outL, float* outR, int count, double predelayMs,
                 const float* mix) {
        // Rounds to the nearest sample: 3.7 ms at 8000 Hz is 29.6 and becomes 30.
        const auto P = static_cast<std::uint32_t>(std::floor(predelayMs * 0.001 * sampleRate_ + 0.5));
        for (int i = 0; i < count; ++i) {
            const double xl = inL[i], xr = inR[i];
            double x = (xl + xr) * 0.5;
            // Written even when the predelay is off, so that a later call that turns it on finds
            // the recent input. The write comes before the read, so P = 1 reads the sample just
            // stored and delays nothing.
            predelay_[pos_ % predelay_.size()] = static_cast<float>(x);
            // A delayed x has been rounded to float in the ring, while with P = 0 it stays double.
            // The bits depend on that difference.
            if (P > 0) x = predelay_[(pos_ + predelay_.size() + 1 - P) % predelay_.size()];
            double z[8];
            for (int k = 0; k < 8; ++k) {
                const std::size_t n = lines_[k].size();
                // The lines are read here before they are written below, so a length of n gives a
                // delay of n samples. Length 0 would reach a slot not yet written in this step,
                // hence the minimum of 1.
                const double y = lines_[k][(pos_ + n - std::max<std::uint32_t>(len_[k], 1)) % n];
                const double d = (y - damp_[k]) * dampCoef_ + damp_[k];
                damp_[k] = std::fabs(d) < 1e-30 ? 0.0 : d;
                z[k] = gain_[k] * damp_[k];
            }
            // A quarter of the sum is 2/8, so z[k] - m reflects the eight values without changing
            // their total energy: eight ones give m = 2 and feed back eight times -1. Adding 0.0
            // turns a negative zero into a positive one, which counts when bits are compared.
            const double m = ((((((((z[0] + 0.0) + z[1]) + z[2]) + z[3]) + z[4]) + z[5]) + z[6]) + z[7]) * 0.25;
            for (int k = 0; k < 8; ++k)
                lines_[k][pos_ % lines_[k].size()] =
                    static_cast<float>(k % 2 == 0 ? (z[k] - m) + 0.35 * x : (z[k] - m) + (-0.35 * x));
            // Even lines feed the left output and odd ones the right. Width then scales only half
            // their difference, so the mid signal does not depend on it.
            const double L = ((((z[0] + 0.0) + z[2]) + z[4]) + z[6]) * 0.35;
            const double R = ((((z[1] + 0.0) + z[3]) + z[5]) + z[7]) * 0.35;
            const double mid = (L + R) * 0.5;
            const double side = (L - R) * 0.5 * width_;
            const double w = static_cast<double>(mix[i]) / 100.0;
            outL[i] = static_cast<float>((mid + side) * w + xl * (1.0 - w));
            outR[i] = static_cast<float>((mid - side) * w + (1.0 - w) * xr);
            // One position serves the predelay and all the lines, each taking it modulo its own
            // length.
            ++pos_;
        }
    }

  private:
    double sampleRate_;
    std::vector<float> lines_[8], predelay_;
    std::uint32_t len_[8] = {};
    double gain_[8] = {}, damp_[8] = {}, dampCoef_ = 0.0, width_ = 0.0;
    std::size_t pos_ = 1u << 20; // a multiple of every ring length
};

TEST(FdnReverb, GivesTheBitsOfTheFormulas) {
    // Settings change between calls (line lengths jump, the shortest lines
    // shorter than a call at 8 kHz), calls of every length, predelay on and
    // off, mix per sample or held, a reset half-way, a quiet tail.
    for (double sr : {8000.0, 48000.0}) {
        SCOPED_TRACE(sr);
        FdnReverb core;
        core.prepare(sr);
        ReferenceFdn ref(sr);
        std::mt19937 rng(21);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        std::vector<float> inL(77), inR(77), mix(77), gotL(77), gotR(77), wantL(77), wantR(77);
        for (int call = 0; call < 1500; ++call) {
            if (call % 100 == 0) {
                // Size steps through -10, 23.3 and 56.7, so a value below 0 is tested too, while
                // width goes from 0 to 100 in steps of 25.
                core.set({static_cast<double>(call % 300) / 3.0 - 10.0, 0.3 + (call % 700) / 100.0, 300.0 + call * 10.0,
                          static_cast<double>(call % 500) / 4.0});
                // Must follow core.set, because it reads the values derived there.
                ref.set(core);
            }
            if (call == 700) {
                core.reset();
                ref.reset();
            }
            const int n = 1 + call % 77;
            const double predelay = call % 3 == 0 ? 0.0 : (call % 11) * 3.7;
            // The last 199 calls get silence, so the decaying tail is compared as well.
            const float level = call > 1300 ? 0.0f : 1.0f;
            // Every other call's mix holds one value and is passed as held.
            const bool mixHeld = call % 2 == 1;
            for (int i = 0; i < n; ++i) {
                inL[static_cast<std::size_t>(i)] = u(rng) * level;
                inR[static_cast<std::size_t>(i)] = u(rng) * level;
                mix[static_cast<std::size_t>(i)] = !mixHeld && (i + call) % 5 == 0 ? 100.0f : 37.5f;
            }
            // The flag says that the whole row holds one value; odd calls fill it with 37.5
            // throughout to make that true.
            core.process(inL.data(), inR.data(), gotL.data(), gotR.data(), n, predelay, {mix.data(), mixHeld});
            ref.process(inL.data(), inR.data(), wantL.data(), wantR.data(), n, predelay, mix.data());
            for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(gotL[i]), std::bit_cast<std::uint32_t>(wantL[i])) << call;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(gotR[i]), std::bit_cast<std::uint32_t>(wantR[i])) << call;
            }
        }
    }
}

} // namespace
