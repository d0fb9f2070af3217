/*
 * Drives the delay ring and the chorus and echo cores that use it, and checks them in two ways.
 * Small cases have results worked out by hand, such as an impulse whose echoes must land on exact
 * samples. Long random runs are compared with plain models kept here, which zero their storage and
 * compute one sample at a time, so a shortcut in a core shows as a changed bit. State survives
 * from call to call on both sides, so each pair must get the same inputs, settings and resets in
 * the same order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "dsp/fx/chorus_core.h"
#include "dsp/fx/delay_ring.h"
#include "dsp/fx/echo_core.h"
#include "maths/fm.h"
#include "support/spectrum.h"

namespace {

using oq::dsp::ChorusCore;
using oq::dsp::DelayRing;
using oq::dsp::EchoCore;

TEST(DelayRing, LazyClearReadsExactlyLikeAZeroedRing) {
    // A reference ring that really zeroes its storage, driven by the same
    // random sequence of writes, clears and reads.
    std::mt19937 rng(7);
    DelayRing ring;
    ring.allocate(100);
    ASSERT_EQ(ring.length(), 128u);
    std::vector<float> ref(128, 0.0f);
    std::uint32_t refPos = 0;
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (int step = 0; step < 200000; ++step) {
        const unsigned op = rng() % 1000;
        if (op < 3) {
            ring.clear();
            std::fill(ref.begin(), ref.end(), 0.0f);
        } else if (op < 4) {
            ring.clearAndRewind();
            std::fill(ref.begin(), ref.end(), 0.0f);
            // Only the rewind returns the write position to 0; a plain clear keeps it, and the
            // position check at the end of each step tells the two apart.
            refPos = 0;
        } else if (op < 500) {
            const float v = value(rng);
            ring.push(v);
            ref[refPos] = v;
            refPos = (refPos + 1) & 127u;
        } else if (op < 520) {
            // A block of n writes, then a block of n reads that n pushes
            // would interleave with (n <= b).
            const std::uint32_t n = 1 + rng() % 40;
            std::vector<float> block(n), got(n);
            for (float& v : block) v = value(rng);
            // b lies between n and 127. With b at least n, the i-th slot read is behind the write
            // position, so none of the reads needs a sample of the block still to be written: for
            // n = b = 40 they return the last 40 samples.
            const std::uint32_t b = n + rng() % (128 - n);
            ring.read(b, got.data(), n);
            for (std::uint32_t i = 0; i < n; ++i)
                ASSERT_EQ(got[i], ref[(refPos + i - b) & 127u]) << step << " read " << i;
            ring.write(block.data(), n);
            for (float v : block) {
                ref[refPos] = v;
                refPos = (refPos + 1) & 127u;
            }
        } else if (op < 530 && ring.holds(127)) {
            // Straight into the storage, as the cores do once the ring holds.
            const float v = value(rng);
            DelayRing::store(ring.data(), 128, ring.position(), v);
            ring.advance(1);
            ref[refPos] = v;
            refPos = (refPos + 1) & 127u;
            // The raw storage is compared with no check for a lazy clear, hence the wait for
            // holds(127): until then a slot may still contain a value from before the clear.
            for (std::uint32_t b = 1; b < 128; ++b)
                ASSERT_EQ(ring.data()[(refPos - b) & 127u], ref[(refPos - b) & 127u]);
        } else {
            // Distances beyond the length fold onto the ring: 299 back is the same slot as 43
            // back, and 0 back the same as 128, the oldest sample.
            const std::uint32_t back = rng() % 300;
            ASSERT_EQ(ring.back(back), ref[(refPos - back) & 127u]) << step;
        }
        ASSERT_EQ(ring.position(), refPos);
        // The tail copies the first slots, whatever wrote them.
        for (std::uint32_t t = 0; t < DelayRing::kTail; ++t) ASSERT_EQ(ring.data()[128 + t], ring.data()[t]) << step;
    }
}

TEST(DelayRing, LengthIsAPowerOfTwoOfAtLeastSixteen) {
    EXPECT_EQ(DelayRing::lengthFor(0), 16u);
    EXPECT_EQ(DelayRing::lengthFor(16), 16u);
    EXPECT_EQ(DelayRing::lengthFor(17), 32u);
    EXPECT_EQ(DelayRing::lengthFor(192012), 262144u);
}

TEST(DelayRing, HermiteReproducesLinesAndHitsSamplesAtWholeDelays) {
    DelayRing ring;
    ring.allocate(64);
    for (int i = 0; i < 64; ++i) ring.push(static_cast<float>(i));
    // Newest is 63 (one back); d samples back reads 64 - d.
    EXPECT_EQ(oq::dsp::readHermite(ring, 10.0), 54.0f);
    EXPECT_FLOAT_EQ(oq::dsp::readHermite(ring, 10.25), 53.75f);
}

// --- chorus ---------------------------------------------------------------

struct Stereo {
    std::vector<float> l, r;
};

Stereo runChorus(ChorusCore& c, const std::vector<float>& inL, const std::vector<float>& inR,
                 const ChorusCore::Settings& s, float mix) {
    Stereo out{std::vector<float>(inL.size()), std::vector<float>(inL.size())};
    const std::vector<float> m(32, mix);
    for (std::size_t i = 0; i < inL.size(); i += 32) {
        const int n = static_cast<int>(std::min<std::size_t>(32, inL.size() - i));
        c.process(inL.data() + i, inR.data() + i, out.l.data() + i, out.r.data() + i, n, s, m.data());
    }
    return out;
}

TEST(ChorusCore, FixedTapWithoutDepth) {
    ChorusCore c;
    c.prepare(48000);
    EXPECT_EQ(c.ring(0).length(), 4096u); // 2160 + 12 rounded up
    c.reset();
    c.setRate(0.8);
    std::vector<float> in(1024, 0.0f);
    in[0] = 1.0f;
    const auto out = runChorus(c, in, in, {0.0, 12.0, 0.0}, 100.0f);
    // 576 samples of delay put the read 575 samples behind the newest.
    for (std::size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(out.l[i], i == 575 ? 1.0f : 0.0f) << i;
        EXPECT_EQ(out.r[i], out.l[i]) << i;
    }
}

TEST(ChorusCore, FullDepthSweepsEightMillisecondsInQuadrature) {
    // A ramp read through cubic interpolation comes back exact, so the ramp's
    // value shows the delay of every sample.
    ChorusCore c;
    c.prepare(48000);
    c.setRate(10.0);
    const std::size_t n = 24000;
    std::vector<float> ramp(n);
    // The slope is 1/16, so multiplying an output by 16 gives back the input index that was read,
    // and every ramp value is exact in a float.
    for (std::size_t i = 0; i < n; ++i) ramp[i] = static_cast<float>(i) * 0.0625f;
    const auto out = runChorus(c, ramp, ramp, {100.0, 12.0, 0.0}, 100.0f);
    double minL = 1e9, maxL = 0, minR = 1e9, maxR = 0;
    double phase = 0.0;
    for (std::size_t i = 2000; i < n; ++i) {
        phase = static_cast<double>(i) * (10.0 / 48000.0);
        phase -= std::floor(phase);
        // The sample just written counts as a delay of 1, hence the + 1: at i = 2000 a delay of
        // 576 reads sample 1425, the output is 89.0625, and 2000 - 1425 + 1 = 576.
        const double dl = static_cast<double>(i) - static_cast<double>(out.l[i]) * 16.0 + 1.0;
        const double dr = static_cast<double>(i) - static_cast<double>(out.r[i]) * 16.0 + 1.0;
        const double want = 576.0 + 384.0 * (0.5 + 0.5 * std::sin(2 * M_PI * phase));
        const double wantR = 576.0 + 384.0 * (0.5 + 0.5 * std::cos(2 * M_PI * phase));
        ASSERT_NEAR(dl, want, 0.05) << i;
        ASSERT_NEAR(dr, wantR, 0.05) << i;
        minL = std::min(minL, dl), maxL = std::max(maxL, dl);
        minR = std::min(minR, dr), maxR = std::max(maxR, dr);
    }
    EXPECT_NEAR(minL, 576.0, 0.1);
    EXPECT_NEAR(maxL, 960.0, 0.1);
    EXPECT_NEAR(minR, 576.0, 0.1);
    EXPECT_NEAR(maxR, 960.0, 0.1);
}

TEST(ChorusCore, MixZeroPassesTheInputAndFeedbackRecirculates) {
    ChorusCore c;
    c.prepare(44100);
    c.setRate(1.0);
    std::vector<float> in(8192, 0.0f);
    for (std::size_t i = 0; i < 64; ++i) in[i] = static_cast<float>(std::sin(0.3 * static_cast<double>(i)));
    const auto dry = runChorus(c, in, in, {50.0, 10.0, 90.0}, 0.0f);
    // At mix 0 the wet weight is 0 and the dry weight exactly 1, so equality needs no tolerance
    // even with 90 % feedback running.
    EXPECT_EQ(dry.l, in);
    EXPECT_EQ(dry.r, in);

    ChorusCore fb;
    fb.prepare(44100);
    std::vector<float> imp(8192, 0.0f);
    imp[0] = 1.0f;
    const auto wet = runChorus(fb, imp, imp, {0.0, 10.0, 90.0}, 100.0f);
    // 441 samples of delay: the first echo comes 440 samples after the
    // impulse; a wet value re-enters the line with the next sample, so each
    // further echo comes 441 samples later at 0.9 times the level.
    EXPECT_FLOAT_EQ(wet.l[440], 1.0f);
    EXPECT_FLOAT_EQ(wet.l[881], 0.9f);
    EXPECT_FLOAT_EQ(wet.l[1322], 0.81f);
    EXPECT_EQ(wet.l[880], 0.0f);
}

TEST(ChorusCore, ResetClearsLikeAFreshLine) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> a(4096), b(4096);
    for (auto& v : a) v = u(rng);
    for (auto& v : b) v = u(rng);
    const ChorusCore::Settings s{70.0, 7.0, 80.0};
    ChorusCore used;
    used.prepare(48000);
    used.setRate(3.0);
    runChorus(used, a, b, s, 60.0f);
    // The rate is not set again, so reset must keep it while it restarts the LFO: 4096 samples at
    // 3 Hz have moved the phase by 0.256, which would shift the delays against the fresh core.
    used.reset();
    ChorusCore fresh;
    fresh.prepare(48000);
    fresh.setRate(3.0);
    // The inputs are swapped against the first run, so a leftover sample cannot hide behind an
    // equal new one.
    const auto x = runChorus(used, b, a, s, 60.0f);
    const auto y = runChorus(fresh, b, a, s, 60.0f);
    EXPECT_EQ(x.l, y.l);
    EXPECT_EQ(x.r, y.r);
}

// --- echo -----------------------------------------------------------------

Stereo runEcho(EchoCore& e, const std::vector<float>& inL, const std::vector<float>& inR, float timeMs, double syncMs,
               double feedback, bool pingpong, float mix) {
    Stereo out{std::vector<float>(inL.size()), std::vector<float>(inL.size())};
    const std::vector<float> t(32, timeMs), m(32, mix);
    for (std::size_t i = 0; i < inL.size(); i += 32) {
        const int n = static_cast<int>(std::min<std::size_t>(32, inL.size() - i));
        e.process(inL.data() + i, inR.data() + i, out.l.data() + i, out.r.data() + i, n, t.data(), syncMs, feedback,
                  pingpong, m.data());
    }
    return out;
}

TEST(EchoCore, SyncedTimeFollowsTheTempo) {
    EXPECT_EQ(EchoCore::syncMs(1.0, 120.0), 500.0);
    // One beat at tempo 0.5 would last 120000 ms; the expected 60000 is the length at tempo 1, so
    // a limit applies.
    EXPECT_EQ(EchoCore::syncMs(1.0, 0.5), 60000.0);
    EXPECT_EQ(EchoCore::syncMs(0.0, 120.0), 0.0);
}

TEST(EchoCore, ImpulseLandsAtTheDelayTime) {
    // The echo reads before it writes, so an impulse returns exactly its delay later, where the
    // chorus returns it one sample sooner. 375 ms is cut to 200 ms, or 9600 samples; 0.01 ms is
    // 0.48 samples, raised to the shortest read distance of 2.
    const struct {
        double sr, maxTime;
        float time;
        double syncMs;
        std::size_t at;
    } cases[] = {
        {48000, 2000, 1.0f, 0, 48},         {48000, 2000, 250.0f, 0, 12000},
        {48000, 2000, 90.0f, 500.0, 24000}, // synced: time is ignored
        {48000, 200, 375.0f, 0, 9600},      // clamped to the maximum
        {44100, 4000, 2000.0f, 0, 88200},   {48000, 10, 0.01f, 0, 2},
    };
    for (const auto& c : cases) {
        EchoCore e;
        e.prepare(c.sr, c.maxTime);
        e.setTone(8000);
        e.reset();
        std::vector<float> in(c.at + 64, 0.0f);
        in[0] = 1.0f;
        // The tone filter sits in the feedback path only, so with feedback 0 the impulse returns
        // as exactly 1.0.
        const auto out = runEcho(e, in, in, c.time, c.syncMs, 0.0, false, 100.0f);
        for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out.l[i], i == c.at ? 1.0f : 0.0f) << c.at << " " << i;
        EXPECT_EQ(out.r, out.l);
    }
}

TEST(EchoCore, PingPongAlternatesSides) {
    EchoCore e;
    e.prepare(44100, 2000);
    e.setTone(20000); // held at 19845 Hz
    EXPECT_NEAR(e.toneCoef(), 1.0 - std::exp(-2 * M_PI * 19845.0 / 44100.0), 1e-14);
    const std::size_t t = 4410;
    std::vector<float> l(5 * t, 0.0f), r(5 * t, 0.0f);
    l[0] = 1.0f;
    // Ping-pong feeds half the sum of both inputs into the left line, so the unit impulse returns
    // at t as 0.5 on the left, at 2t as 0.3 in total on the right and at 3t as 0.18 on the left.
    const auto out = runEcho(e, l, r, 100.0f, 0, 60.0, true, 100.0f);
    // The tone filter spreads each echo over several samples but keeps their total, so sums over a
    // window are compared and not peaks.
    auto sum = [](const std::vector<float>& x, std::size_t from, std::size_t to) {
        double s = 0;
        for (std::size_t i = from; i < to; ++i) s += static_cast<double>(x[i]);
        return s;
    };
    EXPECT_EQ(out.l[t], 0.5f);
    EXPECT_NEAR(sum(out.l, 0, 2 * t), 0.5, 1e-6);
    EXPECT_NEAR(sum(out.r, 0, 2 * t), 0.0, 1e-12);
    // Each echo passes the tone filter (gain 1 at DC) and crosses sides.
    EXPECT_NEAR(sum(out.r, 2 * t, 3 * t), 0.5 * 0.6, 1e-5);
    EXPECT_NEAR(sum(out.l, 2 * t, 3 * t), 0.0, 1e-12);
    EXPECT_NEAR(sum(out.l, 3 * t, 4 * t), 0.5 * 0.36, 1e-5);
    EXPECT_NEAR(sum(out.r, 3 * t, 4 * t), 0.0, 1e-6);
}

TEST(EchoCore, TimeChangesGlideWithAFiftyMillisecondConstant) {
    EchoCore e;
    e.prepare(48000, 2000);
    e.setTone(8000);
    std::vector<float> silence(32, 0.0f);
    std::vector<float> out(32);
    const std::vector<float> t100(32, 100.0f), t400(32, 400.0f), mix(32, 50.0f);
    float* o = out.data();
    // One-sample calls make each call one step of the glide. Both outputs share a buffer, as only
    // the delay is looked at.
    e.process(silence.data(), silence.data(), o, o, 1, t100.data(), 0, 0, false, mix.data());
    EXPECT_EQ(e.currentDelay(), 4800.0); // no glide from zero after a reset
    // 2400 samples (50 ms) later the delay has covered 1 - 1/e of the way.
    for (int i = 0; i < 2400; ++i)
        e.process(silence.data(), silence.data(), o, o, 1, t400.data(), 0, 0, false, mix.data());
    // The gap from 4800 to 19200 is 14400 samples; after one time constant about 5297.5 of it
    // remain, which puts the delay near 13902.5.
    EXPECT_NEAR(e.currentDelay(), 19200.0 - 14400.0 * std::exp(-1.0), 1e-6);
    e.reset();
    e.process(silence.data(), silence.data(), o, o, 1, t400.data(), 0, 0, false, mix.data());
    EXPECT_EQ(e.currentDelay(), 19200.0);
}

TEST(EchoCore, ResetClearsLikeAFreshLine) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    // The first run wraps the 65536-sample ring, so stale samples sit
    // everywhere a read could land after the reset.
    std::vector<float> a(100000), b(100000);
    for (auto& v : a) v = u(rng);
    for (auto& v : b) v = u(rng);
    for (bool pingpong : {false, true}) {
        EchoCore used;
        used.prepare(48000, 1000);
        used.setTone(3000);
        runEcho(used, a, b, 170.0f, 0, 90.0, pingpong, 40.0f);
        const std::vector<float> before = used.ring(0).storage();
        used.reset();
        // The clear is lazy: the line is not rewritten at a voice start.
        EXPECT_EQ(used.ring(0).storage(), before);
        EchoCore fresh;
        fresh.prepare(48000, 1000);
        fresh.setTone(3000);
        // The first run used 170 ms and this one 333 ms: after the reset the delay must start at
        // the new time, not glide to it from the old one, or the outputs would differ.
        const auto x = runEcho(used, b, a, 333.0f, 0, 90.0, pingpong, 40.0f);
        const auto y = runEcho(fresh, b, a, 333.0f, 0, 90.0, pingpong, 40.0f);
        EXPECT_EQ(x.l, y.l);
        EXPECT_EQ(x.r, y.r);
    }
}

// --- both cores against their formulas ---------------------------------------

// A line that really zeroes its storage at a clear.
struct PlainLine {
    explicit PlainLine(std::uint32_t length) : data(length, 0.0f) {}
    // b counts back from the next slot to write, so 1 is the newest sample. Adding the size first
    // keeps the unsigned difference from wrapping below zero.
    float back(std::uint32_t b) const { return data[(pos + data.size() - b) % data.size()]; }
    void push(float v) {
        data[pos] = v;
        pos = (pos + 1) % data.size();
    }
    // Reads between the samples n and n + 1 back: d = 10.25 takes those 9 to 12 back with a
    // fraction of 0.25. d must be at least 2, as back(0) is the oldest sample, not a newer one.
    float hermite(double d) const {
        const double whole = static_cast<double>(static_cast<std::uint32_t>(d));
        const auto n = static_cast<std::uint32_t>(whole);
        return oq::dsp::hermite(back(n - 1), back(n), back(n + 1), back(n + 2), static_cast<float>(d - whole));
    }
    std::vector<float> data;
    std::size_t pos = 0;
};

// A decaying feedback value becomes exactly zero below 1e-30 instead of shrinking on into
// subnormals. A NaN fails the comparison and passes through.
double flush(double v) {
    return std::fabs(v) < 1e-30 ? 0.0 : v;
}

// The chorus as its formulas read, sample by sample.
struct ReferenceChorus {
    ReferenceChorus(double rate, std::uint32_t length) : sr(rate), lines{PlainLine(length), PlainLine(length)} {}
    void process(const float* inL, const float* inR, float* outL, float* outR, int count, const ChorusCore::Settings& s,
                 const float* mix) {
        const double fb = s.feedback / 100.0, sweep = s.depth / 100.0 * 8.0;
        // At most size - 4, so that the farthest of the four samples, n + 2 back, stays inside the
        // line.
        const double maxD = static_cast<double>(lines[0].data.size() - 4);
        for (int i = 0; i < count; ++i) {
            const double lfo[2] = {oq::fm::sin(phase * 6.283185307179586), oq::fm::cos(phase * 6.283185307179586)};
            phase = (phase + inc) - std::floor(phase + inc);
            const double x[2] = {inL[i], inR[i]};
            double wet[2];
            // Both lines are written before either is read, so a delay of d reaches d - 1 samples
            // behind the current input, and prev still holds the wet value of the sample before.
            for (int ch = 0; ch < 2; ++ch) lines[ch].push(static_cast<float>(prev[ch] * fb + x[ch]));
            for (int ch = 0; ch < 2; ++ch) {
                double d = ((lfo[ch] * 0.5 + 0.5) * sweep + s.delayMs) * 0.001 * sr;
                d = std::min(maxD, d >= 2.0 ? d : 2.0);
                wet[ch] = lines[ch].hermite(d);
                prev[ch] = flush(wet[ch]);
            }
            const double m = static_cast<double>(mix[i]) / 100.0;
            outL[i] = static_cast<float>(m * wet[0] + x[0] * (1.0 - m));
            outR[i] = static_cast<float>(m * wet[1] + x[1] * (1.0 - m));
        }
    }
    double sr, phase = 0.0, inc = 0.0, prev[2] = {0.0, 0.0};
    PlainLine lines[2];
};

// The echo as its formulas read, sample by sample.
struct ReferenceEcho {
    // Limits, glide and line length come from the core, so the comparison concerns the work done
    // for each sample and not these constants; the test copies toneCoef separately.
    ReferenceEcho(const EchoCore& core, double rate)
        : sr(rate), maxSamples(core.maxSamples()),
          glide(core.glideCoef()), lines{PlainLine(core.ring(0).length()), PlainLine(core.ring(0).length())} {}
    void process(const float* inL, const float* inR, float* outL, float* outR, int count, const float* timeMs,
                 double syncMs, double feedback, bool pingpong, const float* mix) {
        const double fb = feedback / 100.0;
        const double maxRead = static_cast<double>(lines[0].data.size() - 4);
        for (int i = 0; i < count; ++i) {
            double t = (syncMs > 0.0 ? syncMs : static_cast<double>(timeMs[i])) * 0.001 * sr;
            t = std::min(maxSamples, t >= 1.0 ? t : 1.0);
            // A negative cur means no delay has been used yet: the first sample then takes its
            // time at once and later ones glide.
            if (cur >= 0.0) t = (t - cur) * glide + cur;
            cur = t;
            // cur can go as low as 1; only the read distance is held at 2 or more, so the glide
            // goes on from the lower value.
            const double d = t < 2.0 ? 2.0 : std::min(maxRead, t);
            // Read before this sample is pushed, and rounded to float, since the filter and the
            // output both work from the rounded value.
            const float w[2] = {lines[0].hermite(d), lines[1].hermite(d)};
            for (int ch = 0; ch < 2; ++ch)
                tone[ch] = flush((static_cast<double>(w[ch]) - tone[ch]) * toneCoef + tone[ch]);
            const double xl = inL[i], xr = inR[i];
            if (pingpong) {
                // Each line gets the other side's filtered output. Both tone values were updated
                // above, so neither side runs a sample behind.
                lines[0].push(static_cast<float>((xl + xr) * 0.5 + tone[1] * fb));
                lines[1].push(static_cast<float>(fb * tone[0]));
            } else {
                lines[0].push(static_cast<float>(fb * tone[0] + xl));
                lines[1].push(static_cast<float>(tone[1] * fb + xr));
            }
            const double m = static_cast<double>(mix[i]) / 100.0;
            outL[i] = static_cast<float>(m * static_cast<double>(w[0]) + xl * (1.0 - m));
            outR[i] = static_cast<float>(m * static_cast<double>(w[1]) + xr * (1.0 - m));
        }
    }
    double sr, maxSamples, glide, toneCoef = 0.0, cur = -1.0, tone[2] = {0.0, 0.0};
    PlainLine lines[2];
};

// The buffers of one call of a core and of its reference: seeded noise in,
// `level` 0 for silence, mix 100 % on every `fullEvery`-th sample, except on
// every third call, whose mix holds mixElse throughout and is passed as held.
struct Call {
    void fill(int n, float level, std::size_t fullEvery, float mixElse, int call) {
        mixHeld = call % 3 == 1;
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
            // At level 0 a negative random number gives -0.0, so silence carries both signs of
            // zero and the bit comparison sees how they are handled.
            inL[i] = u(rng) * level;
            inR[i] = u(rng) * level;
            // Adding call moves the full-mix samples along from call to call: with fullEvery 4
            // they are 0, 4, 8 in call 0 and 2, 6, 10 in call 2.
            mix[i] = !mixHeld && (i + static_cast<std::size_t>(call)) % fullEvery == 0 ? 100.0f : mixElse;
        }
    }
    oq::dsp::ParamRow mixRow() const { return {mix.data(), mixHeld}; }
    void expectSameBits(int n, int call) const {
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(gotL[i]), std::bit_cast<std::uint32_t>(wantL[i]))
                << call << " " << i;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(gotR[i]), std::bit_cast<std::uint32_t>(wantR[i]))
                << call << " " << i;
        }
    }
    std::mt19937 rng{5};
    std::uniform_real_distribution<float> u{-1.0f, 1.0f};
    std::vector<float> inL = std::vector<float>(77), inR = inL, mix = inL, gotL = inL, gotR = inL, wantL = inL,
                       wantR = inL;
    bool mixHeld = false;
};

// Calls of every length; settings, rates and times that move; resets (the
// lines then read through the lazy clear's check until written through);
// feedback near 100 %; a quiet stretch that flushes to zero.
TEST(ChorusCore, GivesTheBitsOfTheFormulas) {
    for (double sr : {8000.0, 48000.0}) {
        SCOPED_TRACE(sr);
        ChorusCore core;
        core.prepare(sr);
        ReferenceChorus ref(sr, core.ring(0).length());
        Call c;
        ChorusCore::Settings s;
        for (int call = 0; call < 3000; ++call) {
            if (call % 150 == 0) {
                const double rate = (call % 450) / 30.0;
                core.setRate(rate);
                ref.inc = rate / sr;
                // Depth runs from -10 to 110, past both ends of the percentage. At call 0 and 8000
                // Hz the left delay starts at 0.5 * -0.8 + 0.5 = 0.1 ms, or 0.8 samples, which is
                // raised to 2.
                s = {static_cast<double>(call % 130) - 10.0, 0.5 + (call % 600) / 20.0, (call % 700) / 7.0};
            }
            // The second reset comes 671 samples after the first, while the 4096-sample line at
            // 48000 Hz is still partly unwritten.
            if (call == 1000 || call == 1020) {
                core.reset();
                const double inc = ref.inc;
                // The rebuilt reference starts at phase 0 with empty lines; the rate is carried
                // over because the core keeps its own through a reset.
                ref = ReferenceChorus(sr, core.ring(0).length());
                ref.inc = inc;
            }
            const int n = 1 + (call * 7) % 77;
            c.fill(n, call > 2600 ? 0.0f : 1.0f, 4, 45.0f, call);
            core.process(c.inL.data(), c.inR.data(), c.gotL.data(), c.gotR.data(), n, s, c.mixRow());
            ref.process(c.inL.data(), c.inR.data(), c.wantL.data(), c.wantR.data(), n, s, c.mix.data());
            c.expectSameBits(n, call);
        }
    }
}

TEST(EchoCore, GivesTheBitsOfTheFormulas) {
    for (bool pingpong : {false, true})
        for (double sr : {8000.0, 48000.0}) {
            SCOPED_TRACE(testing::Message() << sr << (pingpong ? " ping-pong" : " stereo"));
            EchoCore core;
            core.prepare(sr, 300);
            ReferenceEcho ref(core, sr);
            Call c;
            std::vector<float> time(77);
            double feedback = 0.0, syncMs = 0.0;
            for (int call = 0; call < 3000; ++call) {
                if (call % 120 == 0) {
                    const double hz = 200.0 + (call % 900) * 20.0;
                    core.setTone(hz);
                    // hz reaches 17000, above half the 8000 Hz rate; taking the coefficient from
                    // the core keeps any limit on the frequency the same on both sides.
                    ref.toneCoef = core.toneCoef();
                    feedback = (call % 990) / 9.9;
                    syncMs = call % 600 == 360 ? 125.0 : 0.0;
                }
                if (call == 1500 || call == 1510) {
                    core.reset();
                    const double coef = ref.toneCoef;
                    ref = ReferenceEcho(core, sr);
                    ref.toneCoef = coef;
                }
                // 5 and 77 share no factor, so 77 calls in a row take every length from 1 to 77.
                const int n = 1 + (call * 5) % 77;
                c.fill(n, call > 2700 ? 0.0f : 1.0f, 3, 30.0f, call);
                // A time that holds over the call is passed as held, so the
                // glide settles and the read point stands within calls.
                const bool timeHeld = (call / 40) % 2 == 0;
                // Held times run from 0.1 to 359.1 ms and moving ones rise from 250 ms, past 300
                // in the longer calls, so both cross the 300 ms maximum; 0.1 ms at 8000 Hz falls
                // below one sample.
                for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i)
                    time[i] = static_cast<float>(timeHeld ? 0.1 + call % 400 : 250.0 + i);
                core.process(c.inL.data(), c.inR.data(), c.gotL.data(), c.gotR.data(), n, {time.data(), timeHeld},
                             syncMs, feedback, pingpong, c.mixRow());
                ref.process(c.inL.data(), c.inR.data(), c.wantL.data(), c.wantR.data(), n, time.data(), syncMs,
                            feedback, pingpong, c.mix.data());
                c.expectSameBits(n, call);
            }
        }
}

// A time that holds over whole calls settles, and from there the read point
// stands (and the reads of a stretch are taken at once): the same bits as
// the same time passed sample by sample, through jumps of the time, a synced
// stretch, the ring's wrap and a reset.
TEST(EchoCore, HeldTimeGivesTheBitsOfTheSameTimePerSample) {
    // Both cores get the same calls and differ only in the flag that says the time is held, so any
    // difference comes from how a held time is handled.
    EchoCore held, moving;
    for (EchoCore* e : {&held, &moving}) {
        e->prepare(8000, 500);
        e->setTone(2500);
    }
    Call c;
    std::vector<float> time(77);
    for (int call = 0; call < 2000; ++call) {
        if (call == 1200) {
            held.reset();
            moving.reset();
        }
        const int n = 1 + (call * 3) % 77;
        c.fill(n, 1.0f, 4, 50.0f, call);
        // Read points between samples, where a stretch is read at once.
        std::fill(time.begin(), time.end(), call < 700 ? 140.3f : 60.15f + static_cast<float>(call / 500));
        const double syncMs = call >= 1500 && call < 1600 ? 90.0 : 0.0;
        // Taken before the call so that call 690 can show that the delay ends exactly where it
        // began.
        const double delayBefore = held.currentDelay();
        held.process(c.inL.data(), c.inR.data(), c.gotL.data(), c.gotR.data(), n, {time.data(), true}, syncMs, 45.0,
                     false, c.mix.data());
        moving.process(c.inL.data(), c.inR.data(), c.wantL.data(), c.wantR.data(), n, time.data(), syncMs, 45.0, false,
                       c.mix.data());
        c.expectSameBits(n, call);
        ASSERT_EQ(held.currentDelay(), moving.currentDelay()) << call;
        // Long enough at one time, the glide has settled on it.
        if (call == 690) {
            EXPECT_EQ(held.currentDelay(), delayBefore);
        }
    }
}

} // namespace
