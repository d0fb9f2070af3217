// Contract of oq::Stretcher, for any implementation behind it: exact offline
// lengths, alignment after a seek, a primed start steady from its first
// sample, pitch, onset timing and level, silence, an honest read-ahead bound
// and a real-time path that neither allocates nor locks.
#include "stretcher.h"
#include "support/alloc_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using oq::Stretcher;

constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

using Signal = std::vector<float>;

Signal sine(double hz, std::int64_t n, float amplitude = 0.5f) {
    Signal s(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i)
        s[static_cast<std::size_t>(i)] = amplitude * static_cast<float>(std::sin(2.0 * kPi * hz * i / kRate));
    return s;
}

// Short decaying bursts of 2 kHz every `period` samples, starting at `first`.
Signal clicks(std::int64_t n, std::int64_t period, std::int64_t first = 0) {
    Signal s(static_cast<std::size_t>(n), 0.0f);
    for (std::int64_t at = first; at < n; at += period)
        for (int j = 0; j < 480 && at + j < n; ++j)
            s[static_cast<std::size_t>(at + j)] =
                0.8f * static_cast<float>(std::exp(-j / 80.0) * std::sin(2.0 * kPi * 2000.0 * j / kRate));
    return s;
}

// The same signal on every channel, zeros outside; records how far it was read.
class VectorSource : public Stretcher::Source {
  public:
    explicit VectorSource(const Signal& s) : s_(s) {}
    void read(std::int64_t start, int count, float* const* dst) noexcept override {
        for (int i = 0; i < count; ++i) {
            const std::int64_t at = start + i;
            const float v =
                at >= 0 && at < static_cast<std::int64_t>(s_.size()) ? s_[static_cast<std::size_t>(at)] : 0.0f;
            dst[0][i] = v;
            if (channels_ > 1) dst[1][i] = v;
        }
        furthest_ = std::max(furthest_, start + count);
    }
    int channels_ = 2;
    std::int64_t furthest_ = 0;

  private:
    const Signal& s_;
};

// Real-time render of `total` samples (channel 0) from `position`, in blocks.
// With `used`, the stretcher first plays a second at other settings, so the
// seek has to forget what that left behind.
Signal renderRealtime(const Signal& in, double f, int semitones, std::int64_t position, std::int64_t total,
                      int block = 256, bool used = false, bool primed = false) {
    Stretcher s;
    s.configure(kRate, 2, 512);
    VectorSource src(in);
    Signal right(static_cast<std::size_t>(std::max(block, 512)));
    if (used) {
        Signal left(512);
        float* ptrs[2] = {left.data(), right.data()};
        s.setFactor(1.7);
        s.setSemitones(-7);
        s.seek(src, 12345);
        for (int i = 0; i < 100; ++i) s.process(src, ptrs, 480);
    }
    s.setFactor(f);
    s.setSemitones(semitones);
    if (primed)
        s.prime(src, position);
    else
        s.seek(src, position);
    Signal out(static_cast<std::size_t>(total));
    for (std::int64_t done = 0; done < total; done += block) {
        const int m = static_cast<int>(std::min<std::int64_t>(block, total - done));
        float* ptrs[2] = {out.data() + done, right.data()};
        s.process(src, ptrs, m);
    }
    return out;
}

Signal renderOffline(const Signal& in, double f, int semitones, Stretcher::RenderResult* result = nullptr) {
    const auto n = static_cast<std::int64_t>(in.size());
    Signal out(static_cast<std::size_t>(Stretcher::exactLength(n, f)), 7.0f);
    const float* inPtrs[1] = {in.data()};
    float* outPtrs[1] = {out.data()};
    const auto r = Stretcher::renderExact(inPtrs, 1, n, kRate, f, semitones, outPtrs);
    if (result != nullptr) *result = r;
    return out;
}

// Frequency of the strongest partial near `near` Hz in x[from, to): the
// Hann-windowed spectrum's peak, searched in 1-cent steps within 60 cents
// and refined by a parabola through the best step and its neighbours.
double frequency(const Signal& x, std::size_t from, std::size_t to, double near) {
    const std::size_t n = to - from;
    std::vector<double> w(n);
    for (std::size_t i = 0; i < n; ++i)
        w[i] = static_cast<double>(x[from + i]) *
               (0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(n)));
    const auto power = [&](double hz) {
        double re = 0.0, im = 0.0;
        const double step = 2.0 * kPi * hz / kRate;
        for (std::size_t i = 0; i < n; ++i) {
            re += w[i] * std::cos(step * static_cast<double>(i));
            im -= w[i] * std::sin(step * static_cast<double>(i));
        }
        return re * re + im * im;
    };
    const auto at = [&](int k) { return near * std::pow(2.0, k / 1200.0); };
    int best = -60;
    double bestPower = -1.0;
    for (int k = -60; k <= 60; ++k) {
        const double p = power(at(k));
        if (p > bestPower) bestPower = p, best = k;
    }
    const double a = power(at(best - 1)), c = power(at(best + 1));
    const double denom = a - 2.0 * bestPower + c;
    const double shift = denom != 0.0 ? 0.5 * (a - c) / denom : 0.0;
    return near * std::pow(2.0, (best + shift) / 1200.0);
}

double cents(double measured, double expected) {
    return 1200.0 * std::log2(measured / expected);
}

double rms(const Signal& x, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * static_cast<double>(x[i]);
    return std::sqrt(sum / static_cast<double>(to - from));
}

// Onsets: the envelope rising above a third of the signal's peak, at least
// 100 ms after the previous onset.
std::vector<std::int64_t> onsets(const Signal& x) {
    float peak = 0.0f;
    for (float v : x) peak = std::max(peak, std::fabs(v));
    std::vector<std::int64_t> found;
    std::int64_t last = -100000;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) > peak / 3.0f && static_cast<std::int64_t>(i) - last > 4800) {
            found.push_back(static_cast<std::int64_t>(i));
            last = static_cast<std::int64_t>(i);
        }
    }
    return found;
}

TEST(StretcherContract, OfflineLengthsAreExact) {
    struct Case {
        std::int64_t n;
        double f;
        std::int64_t expected;
    };
    const Case cases[] = {
        {96000, 1.25, 76800}, {96000, 10.0, 24000}, {96000, 0.1, 384000}, {48000, 1.5, 32000},
        {44101, 0.75, 58801}, {12345, 1.1, 11223},  {20000, 4.0, 5000},   {96000, 1.0, 96000},
    };
    const Signal base = sine(440.0, 400000);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "n " << c.n << " f " << c.f);
        EXPECT_EQ(Stretcher::exactLength(c.n, c.f), c.expected);
        const Signal in(base.begin(), base.begin() + c.n);
        Stretcher::RenderResult result{};
        const Signal out = renderOffline(in, c.f, c.f == 1.0 ? 12 : 0, &result);
        ASSERT_EQ(result, Stretcher::RenderResult::ok);
        ASSERT_EQ(static_cast<std::int64_t>(out.size()), c.expected);
        // Every sample was written (the fill value is gone) and the end is
        // the stretched tone, not padding.
        EXPECT_EQ(std::count(out.begin(), out.end(), 7.0f), 0);
        const std::size_t tail = out.size() / 10;
        EXPECT_GT(rms(out, out.size() / 2, out.size() / 2 + tail), 0.2);
        EXPECT_GT(rms(out, out.size() - 2 * tail, out.size() - tail), 0.2);
    }
}

TEST(StretcherContract, TooShortInputIsRefused) {
    Stretcher::RenderResult result{};
    renderOffline(sine(1000.0, 48), 1.5, 0, &result);
    EXPECT_EQ(result, Stretcher::RenderResult::tooShort);
    const auto least = Stretcher::minimumInput(kRate, 1.5);
    renderOffline(sine(1000.0, least - 1), 1.5, 0, &result);
    EXPECT_EQ(result, Stretcher::RenderResult::tooShort);
    const Signal out = renderOffline(sine(1000.0, least), 1.5, 0, &result);
    EXPECT_EQ(result, Stretcher::RenderResult::ok);
    EXPECT_GT(rms(out, 0, out.size()), 0.1);
}

TEST(StretcherContract, TranspositionHoldsPitchWithinThreeCents) {
    const Signal in = sine(1000.0, 3 * 48000);
    for (const int semitones : {-12, -3, 3, 12}) {
        for (const double f : {1.0, 1.25}) {
            SCOPED_TRACE(testing::Message() << semitones << " semitones, f " << f);
            const double expected = 1000.0 * std::pow(2.0, semitones / 12.0);
            const Signal offline = renderOffline(in, f, semitones);
            EXPECT_LT(
                std::fabs(cents(frequency(offline, offline.size() / 2 - 12000, offline.size() / 2 + 12000, expected),
                                expected)),
                3.0);
            const Signal live = renderRealtime(in, f, semitones, 0, 96000);
            EXPECT_LT(std::fabs(cents(frequency(live, 36000, 60000, expected), expected)), 3.0);
        }
    }
}

TEST(StretcherContract, ClickTrainKeepsItsOnsets) {
    // 120 BPM: a click every 24000 samples; at f 1.25 every 19200.
    const Signal in = clicks(8 * 24000, 24000, 2400);
    std::vector<std::int64_t> expected;
    for (std::int64_t at = 2400; at < 8 * 24000; at += 24000) expected.push_back(std::llround(at / 1.25));
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live ? "real-time" : "offline");
        const Signal out = live ? renderRealtime(in, 1.25, 0, 0, 8 * 19200) : renderOffline(in, 1.25, 0);
        const auto found = onsets(out);
        ASSERT_EQ(found.size(), expected.size());
        for (std::size_t i = 0; i < found.size(); ++i) EXPECT_NEAR(found[i], expected[i], 240) << "click " << i;
    }
}

TEST(StretcherContract, LevelStaysWithinOneDecibel) {
    const Signal in = sine(440.0, 4 * 48000);
    const double inRms = rms(in, 0, in.size());
    for (const int semitones : {0, 3, -12}) {
        const Signal offline = renderOffline(in, 1.25, semitones);
        const Signal live = renderRealtime(in, 1.25, semitones, 0, 96000);
        SCOPED_TRACE(semitones);
        EXPECT_LT(std::fabs(20.0 * std::log10(rms(offline, offline.size() / 4, offline.size() * 3 / 4) / inRms)), 1.0);
        EXPECT_LT(std::fabs(20.0 * std::log10(rms(live, 24000, 72000) / inRms)), 1.0);
    }
}

TEST(StretcherContract, SilenceStaysSilent) {
    const Signal in(96000, 0.0f);
    for (const double f : {0.5, 1.25}) {
        const Signal offline = renderOffline(in, f, 5);
        const Signal live = renderRealtime(in, f, 5, 1000, 48000);
        EXPECT_LE(*std::max_element(offline.begin(), offline.end(),
                                    [](float a, float b) { return std::fabs(a) < std::fabs(b); }),
                  1e-6f);
        for (float v : live) ASSERT_LE(std::fabs(v), 1e-6f);
    }
}

TEST(StretcherContract, OutputIsAlignedAfterSeek) {
    // Clicks every 0.25 s; seeking to a point 0.1 s before one of them puts
    // that click 4800 input samples into the output, 4800 / f output samples.
    const Signal in = clicks(10 * 48000, 12000, 0);
    const std::int64_t position = 5 * 12000 - 4800;
    struct Case {
        double f;
        int semitones;
    };
    for (const bool used : {false, true}) {
        for (const Case c : {Case{1.0, 3}, Case{1.0, -5}, Case{1.25, 0}, Case{0.8, 3}}) {
            SCOPED_TRACE(testing::Message() << "f " << c.f << " semitones " << c.semitones << (used ? " used" : ""));
            const Signal out = renderRealtime(in, c.f, c.semitones, position, 24000, 256, used);
            const auto found = onsets(out);
            ASSERT_FALSE(found.empty());
            // 2 ms at f 1, 5 ms (the onset rule) when stretched.
            EXPECT_NEAR(found[0], std::llround(4800 / c.f), c.f == 1.0 ? 96 : 240);
        }
    }

    // Untransposed at f 1 the stretcher may not shift the audio at all: the
    // cross-correlation with the source peaks at lag 0.
    const Signal tone = sine(220.0, 10 * 48000);
    Signal mixed = tone;
    const Signal burst = clicks(10 * 48000, 7000, 100);
    for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = 0.3f * mixed[i] + burst[i];
    for (const bool used : {false, true}) {
        const Signal out = renderRealtime(mixed, 1.0 + 1e-12, 0, 30000, 24000, 256, used);
        int bestLag = 0;
        double best = -1e30;
        for (int lag = -200; lag <= 200; ++lag) {
            double sum = 0.0;
            for (std::size_t i = 2000; i < 22000; ++i)
                sum += static_cast<double>(out[i] * mixed[static_cast<std::size_t>(30000 + static_cast<int>(i) + lag)]);
            if (sum > best) best = sum, bestLag = lag;
        }
        EXPECT_EQ(bestLag, 0) << (used ? "used" : "fresh");
    }
}

// The largest |sample| in each 2.5 ms window of x[from, to).
std::vector<float> windowPeaks(const Signal& x, std::size_t from, std::size_t to) {
    std::vector<float> peaks;
    for (std::size_t w = from; w + 120 <= to; w += 120) {
        float p = 0.0f;
        for (std::size_t i = w; i < w + 120; ++i) p = std::max(p, std::fabs(x[i]));
        peaks.push_back(p);
    }
    return peaks;
}

TEST(StretcherContract, PrimedStartIsSteadyFromItsFirstSampleAndAligned) {
    // A steady tone: every 2.5 ms window of a primed start peaks at the
    // tone's level, where a bare seek swells in over its first milliseconds.
    const Signal tone = sine(330.0, 4 * 48000);
    struct Case {
        double f;
        int semitones;
    };
    for (const Case c : {Case{1.0, 3}, Case{1.0, -5}, Case{1.25, 3}, Case{0.8, 0}, Case{1.0, 12}}) {
        SCOPED_TRACE(testing::Message() << "f " << c.f << " semitones " << c.semitones);
        const Signal primed = renderRealtime(tone, c.f, c.semitones, 48000, 9600, 256, true, true);
        for (const float p : windowPeaks(primed, 0, 960)) {
            EXPECT_GT(p, 0.5f * 0.9f);
            EXPECT_LT(p, 0.5f * 1.1f);
        }
    }
    EXPECT_LT(windowPeaks(renderRealtime(tone, 1.0, 3, 48000, 960), 0, 960)[0], 0.5f * 0.9f)
        << "a bare seek swells in: the case priming is for";

    // And it starts where a seek does: the click 0.1 s after the position
    // comes out 0.1 s / f into the output.
    const Signal in = clicks(10 * 48000, 12000, 0);
    for (const Case c : {Case{1.0, 3}, Case{1.25, 0}, Case{0.8, -5}}) {
        SCOPED_TRACE(testing::Message() << "f " << c.f << " semitones " << c.semitones);
        const auto found = onsets(renderRealtime(in, c.f, c.semitones, 5 * 12000 - 4800, 24000, 256, true, true));
        ASSERT_FALSE(found.empty());
        EXPECT_NEAR(found[0], std::llround(4800 / c.f), c.f == 1.0 ? 96 : 240);
    }
}

TEST(StretcherContract, RelocatedOutputFollowsTheNewPlaceAfterTheJoin) {
    // Clicks every 0.25 s. One second in, the stretcher is told to read 3000
    // samples further on: once the join has passed, every click comes out
    // where the shifted reading puts it.
    const Signal in = clicks(10 * 48000, 12000, 0);
    constexpr std::int64_t kShift = 3000;
    for (const double f : {1.0, 1.25, 0.8}) {
        SCOPED_TRACE(f);
        Stretcher s;
        s.configure(kRate, 2, 512);
        s.setFactor(f);
        s.setSemitones(3);
        VectorSource src(in);
        s.seek(src, 0);
        constexpr int kBlock = 256;
        constexpr std::int64_t kBefore = 188 * kBlock, kTotal = 560 * kBlock;
        Signal out(static_cast<std::size_t>(kTotal)), right(kBlock);
        for (std::int64_t done = 0; done < kTotal; done += kBlock) {
            if (done == kBefore) s.relocate(kShift);
            float* ptrs[2] = {out.data() + done, right.data()};
            s.process(src, ptrs, kBlock);
        }
        // After the jump, output sample t plays input t * f + kShift.
        const Signal after(out.begin() + kBefore + 9600, out.end());
        const auto found = onsets(after);
        ASSERT_GE(found.size(), 5u);
        for (const auto at : found) {
            const double input = static_cast<double>(kBefore + 9600 + at) * f + kShift;
            const double offset = std::remainder(input, 12000.0);
            EXPECT_NEAR(offset / f, 0.0, f == 1.0 ? 96 : 240) << "onset at " << at;
        }
    }
}

TEST(StretcherContract, ReadsStayBelowTheAnnouncedLimit) {
    const Signal in = sine(500.0, 20 * 48000);
    Stretcher s;
    s.configure(kRate, 2, 4096);
    VectorSource src(in);
    s.seek(src, 1000);
    Signal a(4096), b(4096);
    float* ptrs[2] = {a.data(), b.data()};
    const double factors[] = {0.25, 1.0, 4.0, 1.33, 2.5};
    const int blocks[] = {64, 4096, 1, 513};
    for (int i = 0; i < 300; ++i) {
        s.setFactor(factors[i % 5]);
        s.setSemitones(i % 7 - 3);
        const int m = blocks[i % 4];
        const auto limit = s.readLimit(m);
        s.process(src, ptrs, m);
        ASSERT_LE(src.furthest_, limit) << "block " << i;
        ASSERT_LE(s.nextInput(), limit);
    }
}

TEST(StretcherContract, TheFirstBlockAfterASeekDoesNoMoreWorkThanASteadyOne) {
    // A seek or a prime that a voice does while it is built, off the audio thread, must
    // leave nothing for the audio thread's first block but that block: the
    // input it pulls is the work it does.
    const Signal in = clicks(10 * 48000, 12000, 0);
    for (const double f : {1.0, 1.25, 0.5})
        for (const bool primed : {false, true}) {
            SCOPED_TRACE(testing::Message() << f << (primed ? " primed" : ""));
            Stretcher s;
            s.configure(kRate, 2, 512);
            s.setFactor(f);
            s.setSemitones(3);
            VectorSource src(in);
            if (primed)
                s.prime(src, 24000);
            else
                s.seek(src, 24000);
            Signal a(64), b(64);
            float* ptrs[2] = {a.data(), b.data()};
            auto before = s.nextInput();
            s.process(src, ptrs, 64);
            const auto first = s.nextInput() - before;
            std::int64_t steady = 0;
            for (int i = 0; i < 200; ++i) {
                before = s.nextInput();
                s.process(src, ptrs, 64);
                steady = std::max(steady, s.nextInput() - before);
            }
            EXPECT_LE(first, steady);
        }
}

TEST(StretcherContract, RealtimePathNeitherAllocatesNorLocks) {
    const Signal in = clicks(10 * 48000, 12000, 0);
    Stretcher s;
    s.configure(kRate, 2, 512);
    VectorSource src(in);
    Signal a(512), b(512);
    float* ptrs[2] = {a.data(), b.data()};
    oqtest::RealtimeScope scope("stretcher real-time path");
    s.setFactor(1.25);
    s.setSemitones(3);
    s.seek(src, 0);
    for (int i = 0; i < 400; ++i) {
        if (i == 100) s.setSemitones(-12);
        if (i == 150) s.setFactor(0.3);
        if (i == 200) s.seek(src, 48000);
        if (i == 300) s.setFactor(4.0);
        s.process(src, ptrs, i % 2 == 0 ? 64 : 512);
    }
}

} // namespace
