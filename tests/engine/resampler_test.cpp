// The resampler: output counts, the copy at equal rates, its filtering, and
// bit-for-bit agreement of the fast path with the definition written out
// plainly below (an oracle independent of the engine's own reference).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "maths/fm.h"
#include "package/resampler.h"

namespace {

// The definition, as plainly as it can be written: output i.
float oracleAt(const std::vector<float>& x, double from, double to, long i) {
    // Input samples per output sample: 44100 to 48000 gives 0.91875, so output i sits at input
    // position h = i * 0.91875.
    const double ratio = from / to;
    const auto n = static_cast<long>(x.size());
    // The cut-off is a fraction of the input's Nyquist frequency, set by the lower of the two
    // rates with 5 % left for the filter's slope. 44100 to 48000 gives 0.95 and a half-width of
    // about 16.8 input samples; 48000 to 24000 gives 0.475 and about 33.7.
    const double cut = std::min(1.0 / ratio, 1.0) * 0.95;
    const double half = 16.0 / cut;
    const double pi = 3.141592653589793;
    const double h = static_cast<double>(i) * ratio;
    double sum = 0.0;
    // Terms are added in ascending k. Floating-point sums depend on their order and the tests
    // compare bits, so reordering this loop would change the expected values.
    for (long k = static_cast<long>(std::floor(h - half)) + 1; k <= static_cast<long>(std::floor(h + half)); ++k) {
        // Positions outside the input count as zeros, and the weights are not rescaled to make up
        // for them.
        if (k < 0 || k > n - 1) continue;
        const double d = h - static_cast<double>(k);
        double weight = 0.0;
        // When h + half is a whole number, the last k gives d == -half, which this strict test
        // leaves at weight 0.
        if (-half < d && d < half) {
            const double t = cut * d;
            const double s = t == 0.0 ? 1.0 : oq::fm::sin(t * pi) / (t * pi);
            // A Blackman window: 1 at d = 0, falling to 0 at either end of the kernel. The
            // grouping of the three terms fixes their rounding.
            const double w =
                (oq::fm::cos(d * pi / half) * 0.5 + 0.42) + oq::fm::cos(d * 6.283185307179586 / half) * 0.08;
            weight = (s * cut) * w;
        }
        // A zero weight is still multiplied and added, so an infinite or NaN sample there turns
        // the sum into NaN.
        sum += static_cast<double>(x[static_cast<std::size_t>(k)]) * weight;
    }
    return static_cast<float>(sum);
}

std::vector<float> oracle(const std::vector<float>& x, double from, double to) {
    // Equal rates bypass the filter, whose cut-off of 0.95 would otherwise alter the signal.
    if (from == to) return x;
    const auto n = static_cast<long>(x.size());
    const long count = n == 0 ? 0 : static_cast<long>(std::floor(static_cast<double>(n) / (from / to)));
    std::vector<float> out(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = oracleAt(x, from, to, i);
    return out;
}

std::vector<float> noise(std::size_t n, std::uint32_t seed) {
    std::vector<float> v(n);
    // Xorshift stays at zero once its state is zero; the + 1 keeps seed 0 from starting there.
    std::uint32_t s = seed * 2654435761u + 1;
    for (auto& x : v) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        // Scales the signed 32-bit state by about 2^-31, to roughly -1..1.
        x = static_cast<float>(static_cast<std::int32_t>(s)) * 4.6566e-10f;
    }
    return v;
}

// Comparing bytes tells -0.0 from 0.0, which == would not. firstDiff is written only on a
// mismatch; if the sizes differ it is the shorter length, not the index of a differing value.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b, std::size_t& firstDiff) {
    if (a.size() != b.size()) {
        firstDiff = std::min(a.size(), b.size());
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) {
            firstDiff = i;
            return false;
        }
    }
    return true;
}

TEST(Resampler, MatchesTheDefinitionBitForBit) {
    struct Case {
        double from, to;
        std::size_t n;
    };
    // Covers empty input, inputs shorter than the kernel, both directions, 48-fold changes, a
    // ratio with large terms (44100 to 47999) and a fractional rate.
    const Case cases[] = {
        {44100, 48000, 0},      {44100, 48000, 1},     {44100, 48000, 7},     {44100, 48000, 40},
        {44100, 48000, 30000},  {48000, 44100, 30000}, {48000, 24000, 9000},  {22050, 48000, 8000},
        {96000, 44100, 20000},  {8000, 384000, 500},   {384000, 8000, 60000}, {44100, 47999, 20000},
        {44100.5, 48000, 9000}, {48000, 96000, 5000},  {32000, 48000, 7000},
    };
    std::uint32_t seed = 1;
    for (const Case& c : cases) {
        const auto x = noise(c.n, seed++);
        const auto fast = oq::resample(x, c.from, c.to);
        std::size_t at = 0;
        EXPECT_TRUE(sameBits(fast, oracle(x, c.from, c.to), at))
            << c.from << " -> " << c.to << " n " << c.n << " first diff at " << at;
        EXPECT_TRUE(sameBits(oq::detail::resampleReference(x, c.from, c.to), oracle(x, c.from, c.to), at))
            << c.from << " -> " << c.to;
    }
}

TEST(Resampler, LongInputsSplitBetweenThreadsKeepEveryBit) {
    // Long enough to be shared between threads; checked at every output near
    // the quarter points (where parts meet) and at a spread of others.
    const auto x = noise(1300000, 77);
    const auto y = oq::resample(x, 44100, 48000);
    const long count = static_cast<long>(y.size());
    ASSERT_EQ(count, static_cast<long>(std::floor(1300000 / (44100.0 / 48000.0))));
    std::vector<long> at;
    for (long q = 0; q <= 4; ++q)
        for (long d = -40; d <= 40; ++d) at.push_back(q * (count / 4) + d);
    // At these rates the kernel's offset repeats every 160 outputs (48000 / 44100 = 160 / 147).
    // 997 shares no factor with 160, so this stride passes through all the offsets.
    for (long i = 0; i < count; i += 997) at.push_back(i);
    at.push_back(count - 1);
    for (long i : at) {
        if (i < 0 || i >= count) continue;
        const float want = oracleAt(x, 44100, 48000, i);
        ASSERT_EQ(std::memcmp(&y[static_cast<std::size_t>(i)], &want, sizeof want), 0) << i;
    }
}

TEST(Resampler, NonFiniteInputFollowsTheDefinition) {
    auto x = noise(3000, 9);
    x[1500] = std::numeric_limits<float>::infinity();
    x[200] = std::numeric_limits<float>::quiet_NaN();
    const auto fast = oq::resample(x, 44100, 48000);
    const auto ref = oracle(x, 44100, 48000);
    ASSERT_EQ(fast.size(), ref.size());
    for (std::size_t i = 0; i < ref.size(); ++i) {
        // NaN compares unequal to itself, and its payload bits are not part of the definition, so
        // only the fact of being NaN is checked.
        if (std::isnan(ref[i])) {
            EXPECT_TRUE(std::isnan(fast[i])) << i;
        } else {
            EXPECT_EQ(fast[i], ref[i]) << i;
        }
    }
}

TEST(Resampler, CountsAndCopy) {
    EXPECT_EQ(oq::resample(std::vector<float>(44100, 0.0f), 44100, 48000).size(), 48000u);
    EXPECT_EQ(oq::resample(std::vector<float>(48000, 0.0f), 48000, 24000).size(), 24000u);
    // 7 / 2 = 3.5 is rounded down: an output whose full step does not fit is dropped.
    EXPECT_EQ(oq::resample(std::vector<float>(7, 0.0f), 48000, 24000).size(), 3u);
    EXPECT_TRUE(oq::resample({}, 44100, 48000).empty());
    const auto x = noise(1234, 3);
    EXPECT_EQ(oq::resample(x, 48000, 48000), x);
    for (double bad : {0.0, -48000.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(oq::resample(x, bad, 48000), std::invalid_argument) << bad;
        EXPECT_THROW(oq::resample(x, 44100, bad), std::invalid_argument) << bad;
    }
}

// Rates far apart are still positive and finite: a ratio that leaves no
// output gives none (no kernel tables sized from it), and an output count no
// vector can hold is refused rather than converted out of range.
TEST(Resampler, RatesFarApartGiveNoOutputOrALengthError) {
    const std::vector<float> x(4, 0.5f);
    // The ratio is 4.8e304, still finite, and 4 / 4.8e304 rounds down to 0 outputs.
    EXPECT_TRUE(oq::resample(x, 48000, 1e-300).empty());
    EXPECT_TRUE(oq::resample(x, 1e300, 48000).empty());
    // Here the count would be about 1.9e305, far beyond the range of an integer type.
    EXPECT_THROW(oq::resample(x, 1e-300, 48000), std::length_error);
    EXPECT_THROW(oq::resample(x, 48000, 1e300), std::length_error);
}

// Amplitude gain of a sine at `freq` (Hz) through the resampler, measured by
// its power away from the ends.
double toneGain(double freq, double from, double to) {
    std::vector<float> x(20000);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(std::sin(2.0 * 3.141592653589793 * freq * static_cast<double>(i) / from));
    const auto y = oq::resample(x, from, to);
    double power = 0.0;
    std::size_t count = 0;
    // Only the middle half is measured, because near the ends the kernel reaches past the input
    // and the level is not steady.
    for (std::size_t i = y.size() / 4; i < y.size() * 3 / 4; ++i, ++count)
        power += static_cast<double>(y[i]) * static_cast<double>(y[i]);
    return std::sqrt(2.0 * power / static_cast<double>(count)); // amplitude of a sine with that power
}

TEST(Resampler, PassesTheBandAndStopsAliases) {
    struct Case {
        double freq, from, to, minGain, maxGain;
    };
    // Halving 48000 puts the cut-off at 0.475 * 24000 = 11400 Hz: 5 kHz lies below it, while 14
    // and 20 kHz lie above it and must vanish.
    const Case cases[] = {
        {1000, 44100, 48000, 0.99, 1.01},  {5000, 48000, 24000, 0.99, 1.01},
        {14000, 48000, 24000, 0.0, 0.001}, // would alias to 10 kHz
        {20000, 48000, 24000, 0.0, 0.001}, {8000, 44100, 48000, 0.99, 1.01},
    };
    for (const Case& c : cases) {
        const double g = toneGain(c.freq, c.from, c.to);
        EXPECT_GE(g, c.minGain) << c.freq << " Hz " << c.from << " -> " << c.to;
        EXPECT_LE(g, c.maxGain) << c.freq << " Hz " << c.from << " -> " << c.to;
    }
}

} // namespace
