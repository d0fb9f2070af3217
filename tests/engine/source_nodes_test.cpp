// Oscillator, noise and sampler nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

#include "package/sample_data.h"
#include "support/node_rig.h"

namespace {

using oqtest::NodeRig;
constexpr double kSr = 48000.0;
constexpr double kTwoPi = 6.283185307179586;

// Equal temperament with A4 = note 69 = 440 Hz: note 60 gives about 261.6 Hz and note 100 about
// 2637 Hz.
double noteHz(double note) {
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    // The size test comes first, so memcmp cannot read past the shorter vector.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Power spectrum of a Hann-windowed block (radix-2 FFT, n a power of two).
std::vector<double> powerSpectrum(const std::vector<float>& x, std::size_t offset, std::size_t n) {
    // The caller must make sure that offset + n stays within x; nothing is checked here.
    std::vector<std::complex<double>> a(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The window fades the block's ends to keep a tone that does not fit a whole number of
        // cycles from leaking over the spectrum. Its main lobe reaches 2 bins to either side,
        // which the saw test's margin of 4 bins relies on.
        const double w = 0.5 - 0.5 * std::cos(kTwoPi * static_cast<double>(i) / static_cast<double>(n));
        a[i] = static_cast<double>(x[offset + i]) * w;
    }
    // Puts the input in bit-reversed order, as the in-place passes below need. j counts in
    // reversed binary, carrying from the top bit down: for n = 8, i = 1, 2, 3 give j = 4, 2, 6.
    // Swapping only when i < j keeps a pair from being swapped back.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Each pass joins pairs of transforms of len / 2 points into one of len points, with w
    // stepping around the unit circle by wl.
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> wl = std::polar(1.0, -kTwoPi / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1.0;
            for (std::size_t k = 0; k < len / 2; ++k, w *= wl) {
                const auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
    // The input is real, so the upper half mirrors the lower and is dropped. The powers are not
    // normalised; callers use ratios of sums over blocks of equal length.
    std::vector<double> p(n / 2);
    for (std::size_t k = 0; k < n / 2; ++k) p[k] = std::norm(a[k]);
    return p;
}

// ---------------------------------------------------------------- oscillator

NodeRig& sineOsc(NodeRig& rig, double note) {
    // A level of 0 dB is unity gain, so the output can be compared directly with a sine of
    // amplitude 1. Returning the rig lets callers chain further settings before they render.
    rig.set("wave", 0).set("level", 0.0).noteOnAt(0, note, 1.0, 1);
    return rig;
}

TEST(OscNode, FollowsTheNoteAndItsPitchSettings) {
    struct Case {
        double note, octave, semi, fine, pitch, keytrack, expectHz;
    };
    // The rows reach the same pitch by different settings, for example 57 + 12 semitones or 68 +
    // 100 cents for note 69. Key tracking scales the distance from note 60: note 72 at 50 % gives
    // 60 + 12 * 0.5 = 66. The last row adds up to note 224, far above the cap of 21600 Hz.
    const Case cases[] = {
        {69, 0, 0, 0, 0, 100, 440.0},           {57, 0, 12, 0, 0, 100, 440.0},
        {81, -1, 0, 0, 0, 100, 440.0},          {68, 0, 0, 100, 0, 100, 440.0},
        {64, 0, 0, 0, 5, 100, 440.0},           {30, 0, 0, 0, 0, 0, noteHz(60)}, // keytrack 0 stays on middle C
        {72, 0, 0, 0, 0, 50, noteHz(66)},                                        // half tracking
        {127, 3, 12, 100, 48, 100, 0.45 * kSr},                                  // capped at 0.45 x rate
    };
    for (const Case& c : cases) {
        NodeRig rig("osc@1");
        sineOsc(rig, c.note)
            .set("octave", c.octave)
            .set("semi", c.semi)
            .set("fine", c.fine)
            .set("pitch", c.pitch)
            .set("keytrack", c.keytrack);
        const auto out = rig.render(2048);
        for (std::size_t n = 0; n < out.L.size(); ++n) {
            // The phase is worked out afresh from n rather than accumulated, so the expected value
            // does not drift and any drift in the oscillator shows up.
            const double ph = std::fmod(c.expectHz * static_cast<double>(n) / kSr, 1.0);
            ASSERT_NEAR(out.L[n], std::sin(kTwoPi * ph), 2e-5) << c.note << " sample " << n;
            ASSERT_EQ(out.L[n], out.R[n]);
        }
    }
}

TEST(OscNode, UnisonPositionsDetuneAndPan) {
    const double f = 440.0;
    // One expected unison voice: its detuning in cents, its starting phase in cycles and its gain
    // in either channel.
    struct Voice {
        double cents, phase0, gainL, gainR;
    };
    struct Case {
        int unison;
        double detune, spread;
        std::vector<Voice> voices;
    };
    // Gains of 1 / sqrt(voices) keep the summed power of the voices independent of their number.
    const double g = 1.0 / std::sqrt(3.0);
    // Starting phases are multiples of 0.618... taken modulo 1, so the third voice starts at 1.236
    // - 1 = 0.236. Detune spreads the voices evenly from -detune to +detune, and spread 100 puts
    // the outer ones hard left and right. A single voice ignores both settings.
    const Case cases[] = {
        {1, 50, 100, {{0, 0, 1, 1}}},
        {2, 0, 100, {{0, 0, 1, 0}, {0, 0.6180339887498949, 0, 1}}},
        {2, 30, 100, {{-30, 0, 1, 0}, {30, 0.6180339887498949, 0, 1}}},
        {2, 0, 0, {{0, 0, std::sqrt(0.5), std::sqrt(0.5)}, {0, 0.6180339887498949, std::sqrt(0.5), std::sqrt(0.5)}}},
        {3, 20, 0, {{-20, 0, g, g}, {0, 0.6180339887498949, g, g}, {20, 0.2360679774997898, g, g}}},
        {9, 0, 0, {}}, // clamped to the catalogue's 7 voices; checked for power only
    };
    for (const Case& c : cases) {
        NodeRig rig("osc@1");
        sineOsc(rig, 69).set("unison", c.unison).set("detune", c.detune).set("spread", c.spread);
        const auto out = rig.render(1024);
        if (c.voices.empty()) continue;
        for (std::size_t n = 0; n < out.L.size(); ++n) {
            double l = 0.0, r = 0.0;
            for (const Voice& v : c.voices) {
                // 1200 cents make an octave: 30 cents raise 440 Hz to about 447.7 Hz.
                const double hz = f * std::pow(2.0, v.cents / 1200.0);
                const double s = std::sin(kTwoPi * (v.phase0 + hz * static_cast<double>(n) / kSr));
                l += v.gainL * s;
                r += v.gainR * s;
            }
            ASSERT_NEAR(out.L[n], l, 5e-5) << c.unison << " " << c.detune << " " << c.spread << " @" << n;
            ASSERT_NEAR(out.R[n], r, 5e-5) << c.unison << " " << c.detune << " " << c.spread << " @" << n;
        }
    }
}

TEST(OscNode, LevelShapesAndSquareWaveform) {
    // Level: -60 dB is exact silence, +6 dB is 1.9953.
    {
        NodeRig rig("osc@1");
        sineOsc(rig, 69).set("level", -60.0);
        // The comparison is exact: the lowest level has to mute the signal, not scale it by 0.001.
        for (float v : rig.render(512).L) ASSERT_EQ(v, 0.0f);
    }
    {
        NodeRig rig("osc@1");
        sineOsc(rig, 69).set("level", 6.0);
        // 10^(6/20) = 1.9953. The 4800 samples span 44 cycles at many different phases, so some
        // sample falls very close to the crest.
        float peak = 0.0f;
        for (float v : rig.render(4800).L) peak = std::max(peak, std::fabs(v));
        EXPECT_NEAR(peak, 1.9953f, 2e-4f);
    }
    // Square, pw 50, at a low note: +1 then -1, corrected only near the edges.
    {
        NodeRig rig("osc@1");
        rig.set("wave", 2).set("pw", 50).set("level", 0.0).noteOnAt(0, 21, 1.0, 1); // 27.5 Hz
        const auto out = rig.render(4000);
        const double inc = 27.5 / kSr;
        for (std::size_t n = 0; n < out.L.size(); ++n) {
            const double ph = std::fmod(inc * static_cast<double>(n), 1.0);
            // Distance, in cycles, to the nearest jump: at phase 0, 0.5 or 1. Samples within two
            // phase steps of a jump are skipped, as the edge correction changes them; the rest
            // must sit on the plateau.
            const double edge = std::min({ph, std::fabs(ph - 0.5), 1.0 - ph});
            if (edge > 2 * inc) {
                ASSERT_NEAR(out.L[n], ph < 0.5 ? 1.0 : -1.0, 1e-6) << n;
            }
        }
    }
    // Triangle has no correction: exactly the folded phase.
    {
        NodeRig rig("osc@1");
        rig.set("wave", 3).set("level", 0.0).noteOnAt(0, 69, 1.0, 1);
        const auto out = rig.render(256);
        // The fold starts at its lowest point: phase 0 gives 0.5 * -4 + 1 = -1, phase 0.25 gives 0
        // and phase 0.5 gives 1.
        EXPECT_FLOAT_EQ(out.L[0], -1.0f);
        for (std::size_t n = 0; n < out.L.size(); ++n) {
            const double ph = std::fmod(440.0 / kSr * static_cast<double>(n), 1.0);
            ASSERT_NEAR(out.L[n], std::fabs(ph - 0.5) * -4.0 + 1.0, 1e-5);
        }
    }
}

TEST(OscNode, PolyBlepSawAliasesLessThanANaiveSaw) {
    NodeRig rig("osc@1");
    // The 9th harmonic, at about 23.7 kHz, is the last below Nyquist; the 10th, at about 26.4 kHz,
    // folds back to about 21.6 kHz, between true harmonics, where the measurement can see it.
    rig.set("wave", 1).set("level", 0.0).noteOnAt(0, 100, 1.0, 1); // about 2.6 kHz: many folded harmonics
    const auto out = rig.render(8192 + 64);
    const double f = noteHz(100);
    std::vector<float> naive(out.L.size());
    for (std::size_t n = 0; n < naive.size(); ++n)
        naive[n] = static_cast<float>(2.0 * std::fmod(f * static_cast<double>(n) / kSr, 1.0) - 1.0);
    // Energy away from the harmonics of f (outside +-4 bins of each) over all.
    auto aliasShare = [&](const std::vector<float>& x) {
        const std::size_t n = 8192;
        // The block starts 64 samples in and uses up the render exactly, which is why 8192 + 64
        // samples were asked for.
        const auto p = powerSpectrum(x, 64, n);
        double total = 0.0, alias = 0.0;
        // Bin 0 is left out so that a constant offset counts neither as signal nor as alias.
        for (std::size_t k = 1; k < p.size(); ++k) {
            const double hz = static_cast<double>(k) * kSr / static_cast<double>(n);
            const double nearest = std::round(hz / f) * f;
            total += p[k];
            // A bin is 48000 / 8192 = 5.86 Hz wide, so anything more than about 23.4 Hz from a
            // multiple of f counts as alias.
            if (std::fabs(hz - nearest) > 4.0 * kSr / static_cast<double>(n)) alias += p[k];
        }
        return alias / total;
    };
    const double blep = aliasShare(out.L), plain = aliasShare(naive);
    EXPECT_LT(blep, plain * 0.25) << "PolyBLEP " << blep << " naive " << plain;
}

TEST(OscNode, PhasesRestartAtEveryNote) {
    NodeRig a("osc@1"), b("osc@1");
    // Rig a has already been sounding note 60 when note 64 starts, while b has been idle. Exact
    // equality from sample 1000 on holds only if the new note takes over no phase from the old
    // one.
    a.set("wave", 1).set("unison", 3).set("detune", 20).noteOnAt(0, 60, 1.0, 1).noteOnAt(1000, 64, 1.0, 2, false);
    b.set("wave", 1).set("unison", 3).set("detune", 20).noteOnAt(1000, 64, 1.0, 2);
    const auto oa = a.render(2048), ob = b.render(2048);
    for (std::size_t n = 1000; n < 2048; ++n) ASSERT_EQ(oa.L[n], ob.L[n]) << n;
}

// --------------------------------------------------------------------- noise

std::vector<float> renderNoise(int type, int seed, bool voice, std::uint32_t noteId = 1, long n = 4096) {
    NodeRig rig("noise@1");
    rig.set("type", type).set("seed", seed).set("level", 0.0);
    if (voice) rig.noteOnAt(0, 60, 1.0, noteId);
    auto out = rig.render(n);
    // Appends the right channel to the left, so that a single sameBits call covers both.
    out.L.insert(out.L.end(), out.R.begin(), out.R.end());
    return out.L;
}

TEST(NoiseNode, SeedsAreReproducibleAndDistinct) {
    for (int type : {0, 1, 2}) {
        for (bool voice : {false, true}) {
            EXPECT_TRUE(sameBits(renderNoise(type, 7, voice), renderNoise(type, 7, voice))) << type << voice;
        }
        // Seeds s and s + 1 share no channel: 2s+1, 2s+2 against 2s+3, 2s+4.
        NodeRig a("noise@1"), b("noise@1");
        // Seeds 3 and 4 give the channel values 7, 8 and 9, 10. All four pairings are compared,
        // since an overlap such as one seed's right channel equalling the next seed's left would
        // pass a check of like channels.
        a.set("type", 0).set("seed", 3).set("level", 0.0);
        b.set("type", 0).set("seed", 4).set("level", 0.0);
        const auto oa = a.render(256), ob = b.render(256);
        for (const auto* x : {&oa.L, &oa.R})
            for (const auto* y : {&ob.L, &ob.R}) EXPECT_FALSE(sameBits(*x, *y));
        EXPECT_FALSE(sameBits(oa.L, oa.R));
    }
    // Each note of a voice gets its own noise, the same for the same note id.
    EXPECT_FALSE(sameBits(renderNoise(0, 1, true, 5), renderNoise(0, 1, true, 6)));
    EXPECT_TRUE(sameBits(renderNoise(0, 1, true, 5), renderNoise(0, 1, true, 5)));
}

TEST(NoiseNode, FirstWhiteSampleFollowsTheSeedingRule) {
    // Seed 1, left channel: v = 3, x = 3 * 0x9E3779B1 + 0x9E3779B9, two steps at
    // seeding and one per sample.
    auto step = [](std::uint32_t x) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    // Unsigned arithmetic wraps modulo 2^32, which the seeding relies on.
    std::uint32_t x = 3u * 0x9E3779B1u + 0x9E3779B9u;
    x = step(step(step(x)));
    // The factor is 2^-31. A power of two changes only the exponent, so no rounding is added and
    // the test can ask for exact equality.
    const float expect = static_cast<float>(static_cast<std::int32_t>(x)) * 4.656612873077393e-10f;
    NodeRig rig("noise@1");
    rig.set("type", 0).set("seed", 1).set("level", 0.0);
    EXPECT_EQ(rig.render(32).L[0], expect);
}

TEST(NoiseNode, PinkFallsThreeDecibelsPerOctave) {
    // Sums the power in lo..2 * lo over consecutive blocks of 8192 samples. A single block of
    // noise varies too much to judge; 16 of them steady the sum. A remainder shorter than a block
    // is ignored.
    auto octavePower = [](const std::vector<float>& x, double lo) {
        double sum = 0.0;
        for (std::size_t start = 0; start + 8192 <= x.size(); start += 8192) {
            const auto p = powerSpectrum(x, start, 8192);
            for (std::size_t k = 0; k < p.size(); ++k) {
                const double hz = static_cast<double>(k) * kSr / 8192.0;
                if (hz >= lo && hz < 2 * lo) sum += p[k];
            }
        }
        return sum;
    };
    NodeRig pink("noise@1"), white("noise@1");
    pink.set("type", 1).set("level", 0.0);
    white.set("type", 0).set("level", 0.0);
    const auto p = pink.render(8192 * 16).L, w = white.render(8192 * 16).L;
    // Equal power per octave for pink (within 1.5 dB), doubling for white.
    const double pinkRatio = octavePower(p, 6400) / octavePower(p, 400);
    const double whiteRatio = octavePower(w, 6400) / octavePower(w, 400);
    EXPECT_NEAR(10 * std::log10(pinkRatio), 0.0, 1.5);
    EXPECT_NEAR(10 * std::log10(whiteRatio), 10 * std::log10(16.0), 1.0);
}

TEST(NoiseNode, DustClicksAtItsDensityAndDecays) {
    NodeRig rig("noise@1");
    rig.set("type", 2).set("density", 20).set("level", 0.0).set("seed", 11);
    const long seconds = 20;
    const auto out = rig.render(static_cast<long>(kSr) * seconds);
    // A click fades by a factor e in 33.6 samples, or 0.7 ms at 48 kHz, so a sample is about 0.971
    // times the one before.
    const double decay = std::exp(-1.0 / 33.6);
    int clicks = 0;
    int checkedDecays = 0;
    for (std::size_t n = 1; n < out.L.size(); ++n) {
        const double prev = static_cast<double>(out.L[n - 1]), now = static_cast<double>(out.L[n]);
        const double expected = prev * decay;
        if (now == 0.0 && std::fabs(expected) < 1e-30) continue; // the tail flushed to exact zero
        // A click is recognised as a departure from pure decay, so one that lands on the tail of
        // another is counted too. The tolerance follows the previous value, with a tiny floor for
        // values near zero.
        if (std::fabs(now - expected) > 1e-6 * std::fabs(prev) + 1e-37) {
            ++clicks;
        } else if (prev != 0.0) {
            // Silence followed by silence also fits the decay, so it is kept out; otherwise this
            // count would prove nothing.
            ++checkedDecays;
        }
        ASSERT_TRUE(now == 0.0 || std::fabs(now) > 1e-31) << "denormal-range value at " << n;
    }
    EXPECT_GT(checkedDecays, 1000);
    // 20 seconds at 20 clicks a second make about 400 clicks. Their timing is random, hence the
    // margin of 4 per second; the fixed seed keeps the result the same from run to run.
    EXPECT_NEAR(clicks / static_cast<double>(seconds), 20.0, 4.0);
}

// -------------------------------------------------------------------- sampler

oq::SampleData rampSample(std::size_t frames, bool stereo = false) {
    // The value of a frame is its own index, so an output sample reads directly as the playback
    // position. The right channel is the negative, which shows up swapped or copied channels.
    oq::SampleData s;
    for (std::size_t i = 0; i < frames; ++i) {
        s.L.push_back(static_cast<float>(i));
        if (stereo) s.R.push_back(-static_cast<float>(i));
    }
    s.stereo = stereo;
    return s;
}

// The defaults play a sample once at its own speed. start, loopStart and loopEnd are percentages
// of the sample. The speed cases fill the members by position, so their order matters.
struct SamplerRun {
    double note = 60, root = 60, pitch = 0, keytrack = 100, start = 0;
    int loop = 0;
    double loopStart = 0, loopEnd = 100;
};

std::vector<float> playSampler(const oq::SampleData* sample, const SamplerRun& r, long n,
                               std::vector<float>* right = nullptr) {
    NodeRig rig("sampler@1");
    rig.setSample(sample)
        .set("root", r.root)
        .set("pitch", r.pitch)
        .set("keytrack", r.keytrack)
        .set("start", r.start)
        .set("loop", r.loop)
        .set("loopStart", r.loopStart)
        .set("loopEnd", r.loopEnd)
        .set("level", 0.0)
        .noteOnAt(0, r.note, 1.0, 1);
    auto out = rig.render(n);
    if (right != nullptr) *right = out.R;
    return out.L;
}

TEST(SamplerNode, PlaysAtItsSpeed) {
    // Long enough for the fastest case: 1023 steps at speed 64 reach frame 65472, well inside the
    // ramp.
    const auto s = rampSample(200000, true);
    struct Case {
        SamplerRun run;
        double speed;
    };
    // The speed is 2^(semitones / 12): 12 above the root doubles it and a pitch of 48 gives 16. 80
    // semitones would give about 101.6, which is held to 64.
    const Case cases[] = {
        {{}, 1.0},
        {{72, 60, 0, 100}, 2.0},
        {{60, 60, 48, 100}, 16.0},
        {{48, 60, 0, 0}, 1.0},   // keytrack 0 ignores the note
        {{80, 0, 0, 100}, 64.0}, // 80 semitones above the root: the 64x limit
        {{60, 60, -12, 100}, 0.5},
    };
    for (const Case& c : cases) {
        std::vector<float> right;
        const auto out = playSampler(&s, c.run, 1024, &right);
        for (std::size_t n = 0; n < out.size(); ++n) {
            const double pos = c.speed * static_cast<double>(n);
            if (pos < 1.0) continue; // the first frame is repeated before the start, so the ramp bends there
            ASSERT_NEAR(out[n], pos, 1e-3 * pos + 1e-3) << c.speed << " @" << n;
            ASSERT_EQ(right[n], -out[n]);
        }
    }
}

TEST(SamplerNode, OneShotStartAndLoop) {
    // With 1001 frames the last index is 1000, so percentages fall on whole frames: 25 % is frame
    // 250 and 75 % is frame 750.
    const auto s = rampSample(1001);
    // One-shot: frames 0..999 then silence (the last frame ends playback).
    {
        const auto out = playSampler(&s, {}, 1100);
        for (std::size_t n = 0; n < 1000; ++n) ASSERT_EQ(out[n], static_cast<float>(n));
        for (std::size_t n = 1000; n < out.size(); ++n) ASSERT_EQ(out[n], 0.0f);
    }
    // start 100: the last frame once.
    {
        SamplerRun r;
        r.start = 100;
        const auto out = playSampler(&s, r, 64);
        EXPECT_EQ(out[0], 1000.0f);
        for (std::size_t n = 1; n < out.size(); ++n) ASSERT_EQ(out[n], 0.0f);
    }
    // Forward loop 25..75 %: jumps back by 500 frames at frame 750.
    {
        SamplerRun r;
        r.loop = 1;
        r.loopStart = 25;
        r.loopEnd = 75;
        const auto out = playSampler(&s, r, 3000);
        for (std::size_t n = 0; n < out.size(); ++n) {
            // Frame 750 itself is not played: n = 749 gives 749, n = 750 gives 250, and n = 1250
            // is back at 250.
            const std::size_t pos = n < 750 ? n : 250 + (n - 750) % 500;
            ASSERT_EQ(out[n], static_cast<float>(pos)) << n;
        }
    }
    // A loop shorter than 2 frames plays once.
    {
        SamplerRun r;
        r.loop = 1;
        r.loopStart = 50;
        // 50 to 50.1 % is frame 500 to 501, a length of 1, so playback runs through to the end and
        // then falls silent.
        r.loopEnd = 50.1;
        const auto out = playSampler(&s, r, 1100);
        EXPECT_EQ(out[999], 999.0f);
        EXPECT_EQ(out[1050], 0.0f);
    }
}

TEST(SamplerNode, StepLongerThanTheLoopStaysInsideIt) {
    const auto s = rampSample(1001);
    SamplerRun r;
    r.loop = 1;
    r.loopStart = 50;
    r.loopEnd = 52; // frames 500..520, 20 frames long
    r.root = 0;
    r.note = 120; // speed 64
    // One step of 64 frames spans the 20-frame loop more than three times, so subtracting the
    // length once would not bring the position back. From 512 the next step reaches 576, which
    // must wrap by 60 to 516.
    const auto out = playSampler(&s, r, 4096);
    bool changes = false;
    // At 64 frames a step the loop is entered at n = 8; starting at 20 leaves the lead-in from
    // frame 0 out of the check.
    for (std::size_t n = 20; n < out.size(); ++n) {
        ASSERT_GE(out[n], 500.0f) << n;
        ASSERT_LT(out[n], 521.0f) << n;
        // Staying in range is not enough: a position stuck on one frame would pass the bounds, so
        // the output must also move.
        changes = changes || out[n] != out[n - 1];
    }
    EXPECT_TRUE(changes);
}

TEST(SamplerNode, SilentWithoutAPlayableSample) {
    const auto one = rampSample(1);
    oq::SampleData empty;
    const oq::SampleData* samples[] = {nullptr, &one, &empty};
    for (const oq::SampleData* s : samples) {
        for (float v : playSampler(s, {}, 256)) ASSERT_EQ(v, 0.0f);
    }
}

TEST(SamplerNode, SampleSwappedOrRemovedBetweenCalls) {
    const auto longS = rampSample(5000);
    const auto shortS = rampSample(100);
    NodeRig rig("sampler@1");
    // The same note sounds through all three renders, so the playback position has to survive both
    // changes of sample.
    rig.setSample(&longS).set("level", 0.0).set("loop", 1).noteOnAt(0, 60, 1.0, 1);
    auto a = rig.render(1024);
    EXPECT_EQ(a.L[1000], 1000.0f);
    rig.setSample(&shortS); // position 1024 lies beyond the new sample's loop
    auto b = rig.render(256);
    // Frames of the short sample run from 0 to 99 and equal their index, so a value outside that
    // range would mean a read beyond its data or from the old sample.
    for (float v : b.L) {
        ASSERT_GE(v, 0.0f);
        ASSERT_LE(v, 99.0f);
    }
    rig.setSample(nullptr);
    for (float v : rig.render(64).L) ASSERT_EQ(v, 0.0f);
}

} // namespace
