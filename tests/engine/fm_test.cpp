/*
 * Holds the sine, cosine, exponential and power of oq::fm to fixed results, bit for bit. Single
 * golden values name the exact input that changed, while hashes over input grids cover thousands
 * of inputs with one number per function. The combined sine and cosine and the two-lane forms are
 * compared with the scalar functions instead, so a change in a scalar function has to show up in
 * the golden tests. Edge cases and a comparison with the standard library check that the pinned
 * bits are also sensible values.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "maths/fm.h"
#include "maths/lanes.h"

// Golden bit patterns come from an independent implementation of the same
// operation sequences (Python floats, one rounding per operation). A build
// that contracts a multiply and an add, or evaluates in extended precision,
// changes some of them.

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Comparing bits tells -0.0 from 0.0, which == calls equal, and lets a NaN match a NaN of the same
// pattern, which == never does.
std::uint64_t bitsOf(double v) {
    return std::bit_cast<std::uint64_t>(v);
}

// 64-bit FNV-1a over the bytes of each double, low byte first whatever the machine's byte order.
// Every step depends on the hash so far, so the order of the added values counts as much as the
// values.
struct Fnv {
    std::uint64_t h = 0xcbf29ce484222325ull;
    void add(double v) {
        const std::uint64_t b = bitsOf(v);
        for (int i = 0; i < 8; ++i) {
            h ^= (b >> (8 * i)) & 0xff;
            h *= 0x100000001b3ull;
        }
    }
};

double call(const std::string& f, double a, double b) {
    if (f == "sin") return oq::fm::sin(a);
    if (f == "cos") return oq::fm::cos(a);
    if (f == "exp") return oq::fm::exp(a);
    return oq::fm::pow(a, b);
}

} // namespace

TEST(DeterministicMaths, GoldenBitPatterns) {
    struct Case {
        const char* f;
        double a;
        double b;
        std::uint64_t bits;
    };
    // The bits record this implementation's own rounding, not the nearest double: pow(0.5, -3) is
    // expected two steps below 8.0, whose pattern is 0x4020000000000000. exp(-745) has pattern 1,
    // the smallest subnormal.
    const Case cases[] = {
        {"sin", 0.5, 0.0, 0x3fdeaee8744b05f0ull},
        {"sin", 1.0, 0.0, 0x3feaed548f090ceeull},
        {"sin", -2.5, 0.0, 0xbfe326af0dcfcab0ull},
        {"sin", 3.141592653589793, 0.0, 0x3ca1a64c66245c07ull},
        {"sin", 100.0, 0.0, 0xbfe03425b78c4db8ull},
        {"sin", 12345.678, 0.0, 0xbfe687d5890974a5ull},
        {"sin", 1e-08, 0.0, 0x3e45798ee2308c3aull},
        {"cos", 0.5, 0.0, 0x3fec1528065b7d50ull},
        {"cos", 1.5707963267948966, 0.0, 0x3c91a64c66245c07ull},
        {"cos", -4.0, 0.0, 0xbfe4eaa606db24c1ull},
        {"cos", 1000.0, 0.0, 0x3fe1ff026793f1bbull},
        {"cos", 0.7853981633974483, 0.0, 0x3fe6a09e667f3bcdull},
        {"exp", 1.0, 0.0, 0x4005bf0a8b14576aull},
        {"exp", -1.0, 0.0, 0x3fd78b56362cef38ull},
        {"exp", 0.5, 0.0, 0x3ffa61298e1e069cull},
        {"exp", 10.0, 0.0, 0x40d5829dcf950560ull},
        {"exp", -20.0, 0.0, 0x3e21b48655f37267ull},
        {"exp", 709.0, 0.0, 0x7fdd422d2be5dc9bull},
        {"exp", -745.0, 0.0, 0x0000000000000001ull},
        {"exp", 1e-10, 0.0, 0x3ff000000006df38ull},
        {"pow", 2.0, 0.5, 0x3ff6a09e667f3bccull},
        {"pow", 10.0, 0.3, 0x3fffec982d5bb8b0ull},
        {"pow", 0.5, -3.0, 0x401ffffffffffffeull},
        {"pow", 1000.0, 0.3333333333333333, 0x4023ffffffffffffull},
        {"pow", 2.0, 10.0, 0x4090000000000000ull},
        {"pow", 440.0, 1.5, 0x40c206c2495d3b67ull},
        {"pow", 1e-300, -1.5, 0x7ff0000000000000ull},
        {"pow", kInf, 2.0, 0x7ff0000000000000ull},
        {"pow", kInf, -2.0, 0x0000000000000000ull},
        {"pow", 3.0, 1000.0, 0x7ff0000000000000ull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bitsOf(call(c.f, c.a, c.b)), c.bits) << c.f << "(" << c.a << ", " << c.b << ")";
}

TEST(DeterministicMaths, GoldenHashOverInputGrids) {
    Fnv s, c, e, p;
    // Sine and cosine run from -100 to about 101, and exp from -760 to about 755, which takes it
    // from results of zero through subnormals to infinity.
    for (int i = 0; i < 4096; ++i) {
        const double x = double(i) * 0.0491 - 100.0;
        s.add(oq::fm::sin(x));
        c.add(oq::fm::cos(x));
        e.add(oq::fm::exp(double(i) * 0.37 - 760.0));
    }
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j < 64; ++j) p.add(oq::fm::pow(double(i) * 0.37, double(j) * 0.13 - 4.0));
    EXPECT_EQ(s.h, 0x8977273a9315a383ull);
    EXPECT_EQ(c.h, 0x655698e6f46f357cull);
    EXPECT_EQ(e.h, 0xe1dd682522c5d56dull);
    EXPECT_EQ(p.h, 0xfaeba10e10c11604ull);
}

// sincos shares the reduction: it must give the bits of the two separate
// calls in every quadrant, at the quadrant seams and on the edge inputs.
TEST(DeterministicMaths, SinCosEqualsSeparateCalls) {
    std::vector<double> xs = {0.0, -0.0, kNaN, kInf, -kInf, 1e300, -1e300, 1e-300, 0.7853981633974483};
    for (int i = 0; i < 20000; ++i) xs.push_back(double(i) * 0.0123 - 123.0);
    // Multiples of pi/4, each with the doubles just below and above, so both sides of a change of
    // quadrant are tried.
    for (int q = -8; q <= 8; ++q) {
        const double seam = q * 0.7853981633974483;
        xs.push_back(std::nextafter(seam, -kInf));
        xs.push_back(seam);
        xs.push_back(std::nextafter(seam, kInf));
    }
    for (const double x : xs) {
        double s = 0.0, c = 0.0;
        oq::fm::sincos(x, s, c);
        ASSERT_EQ(bitsOf(s), bitsOf(oq::fm::sin(x))) << x;
        ASSERT_EQ(bitsOf(c), bitsOf(oq::fm::cos(x))) << x;
        // The two-lane form too.
        const oq::lanes::D2 both = oq::lanes::sinCos(x);
        ASSERT_EQ(bitsOf(oq::lanes::low(both)), bitsOf(s)) << x;
        ASSERT_EQ(bitsOf(oq::lanes::high(both)), bitsOf(c)) << x;
    }
}

// The two-lane forms give, lane by lane, the bits of the scalar functions
// over their stated ranges, at the reduction seams too, whatever the other
// lane holds.
TEST(DeterministicMaths, TwoLanesGiveTheScalarBits) {
    std::vector<double> xs = {0.0, 1e-300, -1e-300, 1e-17, 0.5, -0.5, 1.0, 707.5, -707.5, 700.0, -700.0};
    for (int i = 0; i < 40000; ++i) xs.push_back(double(i) * 0.0353 - 706.0);
    for (int k = -1020; k <= 1020; ++k) {
        // The constant is log2(e), so x times it lies halfway between two integers, where rounding
        // to the nearest power of two switches: k = 1 gives x of about 0.3466.
        const double seam = (k - 0.5) / 1.4426950408889634;
        xs.push_back(std::nextafter(seam, -kInf));
        xs.push_back(seam);
        xs.push_back(std::nextafter(seam, kInf));
    }
    for (std::size_t i = 0; i < xs.size(); ++i) {
        // The stride 7919 is prime and does not divide the size, so y also takes every entry once,
        // in another order, and each input is tried in both lanes.
        const double x = xs[i], y = xs[(i * 7919) % xs.size()];
        const oq::lanes::D2 e = oq::lanes::expReduced(oq::lanes::pair(x, y));
        ASSERT_EQ(bitsOf(oq::lanes::low(e)), bitsOf(oq::fm::detail::expReduced(x))) << x;
        ASSERT_EQ(bitsOf(oq::lanes::high(e)), bitsOf(oq::fm::detail::expReduced(y))) << y;
    }
    // 2147483647.0 is the largest 32-bit signed integer and the floor of -2147483647.5 is the
    // smallest, so the list reaches both ends of that range.
    std::vector<double> vs = {0.0, 0.25, -0.25, 1.0, -1.0, 2147483647.0, -2147483647.5, 1e-30, -1e-30, 9e-31};
    for (int i = 0; i < 20000; ++i) vs.push_back(double(i) * 0.37 - 3700.0);
    for (int k = -50; k <= 50; ++k)
        for (double v : {std::nextafter(double(k), -kInf), double(k), std::nextafter(double(k), kInf)}) vs.push_back(v);
    for (std::size_t i = 0; i < vs.size(); ++i) {
        const double v = vs[i], w = vs[(i * 104729) % vs.size()];
        const oq::lanes::D2 f = oq::lanes::floor(oq::lanes::pair(v, w));
        ASSERT_EQ(bitsOf(oq::lanes::low(f)), bitsOf(std::floor(v))) << v;
        ASSERT_EQ(bitsOf(oq::lanes::high(f)), bitsOf(std::floor(w))) << w;
        // Scaling by 1e-29 brings ordinary values near the 1e-30 limit: v = 0.25 gives 2.5e-30 and
        // stays, while v = 0.01 becomes +0.0. The second lane turns w = 0.0 into -0.0, which must
        // come out as +0.0, and keeps w = 1e-30, since the limit itself is not flushed.
        const oq::lanes::D2 z = oq::lanes::flushed(oq::lanes::pair(v * 1e-29, -w));
        ASSERT_EQ(bitsOf(oq::lanes::low(z)), bitsOf(std::fabs(v * 1e-29) < 1e-30 ? 0.0 : v * 1e-29)) << v;
        ASSERT_EQ(bitsOf(oq::lanes::high(z)), bitsOf(std::fabs(w) < 1e-30 ? 0.0 : -w)) << w;
    }
}

TEST(DeterministicMaths, SineAndCosineEdgeCases) {
    EXPECT_EQ(bitsOf(oq::fm::sin(0.0)), bitsOf(0.0));
    EXPECT_EQ(bitsOf(oq::fm::sin(-0.0)), bitsOf(0.0)); // the kernel adds r*z*p to r
    EXPECT_EQ(oq::fm::cos(0.0), 1.0);
    for (double x : {kNaN, kInf, -kInf, 1e300, -1e300}) {
        if (!std::isfinite(x)) {
            EXPECT_TRUE(std::isnan(oq::fm::sin(x))) << x;
            EXPECT_TRUE(std::isnan(oq::fm::cos(x))) << x;
        } else {
            // Huge finite arguments land in quadrant 0 through the defined
            // out-of-range conversion; the results stay finite or NaN, never trap.
            const double v = oq::fm::sin(x);
            EXPECT_TRUE(std::isnan(v) || std::abs(v) <= 1.0 || std::isinf(v)) << x;
        }
    }
    // Around pi/4 cos switches from its own kernel to the negated sine kernel.
    const double quarter = 0.7853981633974483;
    const double below = std::nextafter(quarter, 0.0), above = std::nextafter(quarter, 1.0);
    EXPECT_NEAR(oq::fm::cos(below), std::cos(below), 2.3e-16);
    EXPECT_NEAR(oq::fm::cos(above), std::cos(above), 2.3e-16);
    // The third part of pi/2 overshoots by about 2e-21, which shows here.
    EXPECT_NEAR(oq::fm::cos(1.5707963267948966), 6.12e-17, 0.01e-17);
    // The double nearest pi/2 lies about 6.12e-17 below the real number, so its cosine is that
    // small positive gap and not zero.
    EXPECT_GT(oq::fm::cos(1.5707963267948966), 0.0);
    EXPECT_NEAR(oq::fm::sin(3.141592653589793), 1.22e-16, 0.01e-16);
}

TEST(DeterministicMaths, StaysCloseToTheLibraryOnOrdinaryArguments) {
    for (int i = -2000; i <= 2000; ++i) {
        const double x = i * 0.01;
        EXPECT_NEAR(oq::fm::sin(x), std::sin(x), 4e-16) << x;
        EXPECT_NEAR(oq::fm::cos(x), std::cos(x), 4e-16) << x;
        EXPECT_NEAR(oq::fm::exp(x), std::exp(x), std::exp(x) * 4e-16) << x;
        if (i > 0) {
            EXPECT_NEAR(oq::fm::pow(x, 1.7), std::pow(x, 1.7), std::pow(x, 1.7) * 1e-15) << x;
        }
    }
}

TEST(DeterministicMaths, PowerAndExponentialEdgeCases) {
    struct Case {
        double a, b, expected;
    };
    // Exponent zero wins over the base, even a NaN. A zero base then gives +0.0 for the other
    // exponents listed, even -2 or NaN, where std::pow returns infinity or NaN.
    const Case cases[] = {
        {kNaN, 0.0, 1.0}, {-3.0, 0.0, 1.0}, {kInf, -0.0, 1.0}, {0.0, 0.0, 1.0},   {0.0, -2.0, 0.0},
        {-0.0, 3.0, 0.0}, {0.0, kNaN, 0.0}, {0.0, -kInf, 0.0}, {kInf, 2.0, kInf}, {kInf, -2.0, 0.0},
    };
    for (const Case& c : cases) {
        const double v = oq::fm::pow(c.a, c.b);
        EXPECT_EQ(bitsOf(v), bitsOf(c.expected)) << "pow(" << c.a << ", " << c.b << ") = " << v;
    }
    // A negative base gives NaN even for the whole exponent 2, where std::pow(-2, 2) is 4. The
    // NaN's pattern is left open, hence isnan and not a bit comparison.
    for (auto [a, b] : {std::pair{-8.0, 1.0 / 3}, {-2.0, 2.0}, {kNaN, 1.0}})
        EXPECT_TRUE(std::isnan(oq::fm::pow(a, b))) << a << " " << b;

    EXPECT_TRUE(std::isfinite(oq::fm::exp(709.0)));
    EXPECT_GT(oq::fm::exp(709.0), 8.2e307);
    // The true value, about 1.35e308, would still fit a double, whose maximum is about 1.8e308:
    // this exp goes to infinity a little early.
    EXPECT_EQ(oq::fm::exp(709.5), kInf);
    // e^-745 is about 0.57 of the smallest subnormal and rounds up to it; e^-745.5 is about 0.35
    // of it and rounds to zero.
    EXPECT_EQ(oq::fm::exp(-745.0), std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(bitsOf(oq::fm::exp(-745.5)), bitsOf(0.0));
    EXPECT_TRUE(std::isnan(oq::fm::exp(kNaN)));
    EXPECT_EQ(oq::fm::exp(kInf), kInf);
    EXPECT_EQ(bitsOf(oq::fm::exp(-kInf)), bitsOf(0.0));
}
