// Deterministic elementary functions for the engine.
//
// Every DSP node, parameter mapping and the sample resampler take their sines,
// cosines, exponentials and powers from here instead of <cmath>, so a package
// renders the same bits on every machine and in every build. Each function is
// a fixed sequence of IEEE-754 double operations; the translation units that
// define them are compiled with -ffp-contract=off, and this header must be too
// (exp is inline). The only library routines used are floor, frexp and ldexp,
// which are exact (exp scales by a power of two built from its bits where
// that is exact too).
//
// All four are pure, allocation-free and safe on the audio thread.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace oq::fm {

double sin(double x);
double cos(double x);
// sin(x) and cos(x), the same bits as the two calls, sharing the argument
// reduction.
void sincos(double x, double& s, double& c);
// a to the power b, for a >= 0; negative or NaN bases give NaN (unless b is 0).
double pow(double a, double b);
// The natural logarithm that pow uses (frexp split, series in s, ln 2 in two
// parts); the parameter mappings need it on its own. Meant for a > 0; NaN
// for a < 0 or NaN.
double log(double a);

namespace detail {

inline constexpr double kLog2e = 1.4426950408889634;
inline constexpr double kLn2Hi = 0.6931471803691238;
inline constexpr double kLn2Lo = 1.9082149292705877e-10;

// e^x for a finite x in [-745, 709]: reduce by multiples of ln 2, then a
// degree-14 Taylor polynomial in Horner form.
inline double expReduced(double x) {
    const double k = std::floor(x * kLog2e + 0.5);
    const double r = (x + (-kLn2Hi) * k) + (-kLn2Lo) * k;
    double p = 1.0 / 87178291200.0; // 1/14!
    p = p * r + 1.0 / 6227020800.0; // 1/13!
    p = p * r + 1.0 / 479001600.0;  // 1/12!
    p = p * r + 1.0 / 39916800.0;   // 1/11!
    p = p * r + 1.0 / 3628800.0;    // 1/10!
    p = p * r + 1.0 / 362880.0;     // 1/9!
    p = p * r + 1.0 / 40320.0;      // 1/8!
    p = p * r + 1.0 / 5040.0;       // 1/7!
    p = p * r + 1.0 / 720.0;        // 1/6!
    p = p * r + 1.0 / 120.0;        // 1/5!
    p = p * r + 1.0 / 24.0;         // 1/4!
    p = p * r + 1.0 / 6.0;          // 1/3!
    p = p * r + 0.5;
    p = p * r + 1.0;
    p = p * r + 1.0;
    // |k| <= 1075 here, so the conversion is always defined. p lies in
    // [0.7, 1.5), so for k in -1021..1023 the result is a normal number and
    // p times 2^k (built from its bits) is exact: the same value ldexp gives,
    // without the library call. Results near the subnormal range keep ldexp.
    const int e = static_cast<int>(k);
    if (e >= -1021 && e <= 1023) {
        const std::uint64_t bits = static_cast<std::uint64_t>(e + 1023) << 52;
        return p * std::bit_cast<double>(bits);
    }
    return std::ldexp(p, e);
}

inline constexpr double kTwoOverPi = 0.6366197723675814;
// pi/2 split in three; all three parts are subtracted, in this order, even
// though the first two alone already come within 3.5e-27 of pi/2.
inline constexpr double kPio2Part1 = 1.5707963267341256;
inline constexpr double kPio2Part2 = 6.077100506506192e-11;
inline constexpr double kPio2Part3 = 2.0222662487959506e-21;

// The Taylor coefficients of the sine kernel (1/19! down to 1/3!, signs
// alternating) and of the cosine kernel (1/18! down to 1/2!), as Horner
// takes them.
inline constexpr double kSineTerms[9] = {-1.0 / 121645100408832000.0,
                                         1.0 / 355687428096000.0,
                                         -1.0 / 1307674368000.0,
                                         1.0 / 6227020800.0,
                                         -1.0 / 39916800.0,
                                         1.0 / 362880.0,
                                         -1.0 / 5040.0,
                                         1.0 / 120.0,
                                         -1.0 / 6.0};
inline constexpr double kCosineTerms[9] = {1.0 / 6402373705728000.0,
                                           -1.0 / 20922789888000.0,
                                           1.0 / 87178291200.0,
                                           -1.0 / 479001600.0,
                                           1.0 / 3628800.0,
                                           -1.0 / 40320.0,
                                           1.0 / 720.0,
                                           -1.0 / 24.0,
                                           0.5};

struct Reduced {
    int quadrant;
    double r;
    double z;
};

// The truncating conversion of k to a 64-bit integer, with the result x86's
// cvttsd2si gives for NaN, infinities and out-of-range values written out
// (the C++ conversion is undefined there): the most negative integer.
inline std::int64_t truncateToInt64(double k) {
    constexpr double kTwo63 = 9223372036854775808.0;
    if (k >= -kTwo63 && k < kTwo63) return static_cast<std::int64_t>(k);
    return std::numeric_limits<std::int64_t>::min();
}

// x less the nearest multiple k of pi/2, its square, and k's quadrant.
inline Reduced reduce(double x) {
    const double v = x * kTwoOverPi + 0.5;
    double k;
    std::int64_t whole;
    if (std::fabs(v) < 4503599627370496.0) [[likely]] {
        // floor(v) through the integer conversion: v is never -0 (a sum
        // ending in +0.5), and below 2^52 in magnitude it converts exactly.
        whole = static_cast<std::int64_t>(v);
        k = static_cast<double>(whole);
        if (k > v) {
            k = k - 1.0;
            whole = whole - 1;
        }
    } else {
        k = std::floor(v);
        whole = truncateToInt64(k);
    }
    const auto q = static_cast<int>(static_cast<std::uint64_t>(whole) & 3u);
    const double r = ((x + (-kPio2Part1) * k) + (-kPio2Part2) * k) + (-kPio2Part3) * k;
    return {q, r, r * r};
}

inline double sineKernel(double r, double z) {
    double p = kSineTerms[0];
    for (int i = 1; i < 9; ++i) p = p * z + kSineTerms[i];
    return (z * r) * p + r;
}

inline double cosineKernel(double z) {
    double p = kCosineTerms[0];
    for (int i = 1; i < 9; ++i) p = p * z + kCosineTerms[i];
    return 1.0 - p * z;
}

} // namespace detail

inline double exp(double x) {
    if (x != x) return x;
    if (x > 709.0) return HUGE_VAL;
    if (x < -745.0) return 0.0;
    return detail::expReduced(x);
}

} // namespace oq::fm
