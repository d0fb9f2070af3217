#include "maths/fm.h"

#include <cstdint>
#include <limits>

namespace oq::fm {
namespace {

constexpr double kTwoOverPi = 0.6366197723675814;
// pi/2 split in three; all three parts are subtracted, in this order, even
// though the first two alone already come within 3.5e-27 of pi/2.
constexpr double kPio2Part1 = 1.5707963267341256;
constexpr double kPio2Part2 = 6.077100506506192e-11;
constexpr double kPio2Part3 = 2.0222662487959506e-21;
constexpr double kSqrtHalf = 0.7071067811865476;

struct Reduced {
    int quadrant;
    double r;
    double z;
};

// The truncating conversion of k to a 64-bit integer, with the result x86's
// cvttsd2si gives for NaN, infinities and out-of-range values written out
// (the C++ conversion is undefined there): the most negative integer.
std::int64_t truncateToInt64(double k) {
    constexpr double kTwo63 = 9223372036854775808.0;
    if (k >= -kTwo63 && k < kTwo63) return static_cast<std::int64_t>(k);
    return std::numeric_limits<std::int64_t>::min();
}

Reduced reduce(double x) {
    const double k = std::floor(x * kTwoOverPi + 0.5);
    const auto q = static_cast<int>(static_cast<std::uint64_t>(truncateToInt64(k)) & 3u);
    const double r = ((x + (-kPio2Part1) * k) + (-kPio2Part2) * k) + (-kPio2Part3) * k;
    return {q, r, r * r};
}

double sineKernel(double r, double z) {
    double p = -1.0 / 121645100408832000.0; // -1/19!
    p = p * z + 1.0 / 355687428096000.0;    //  1/17!
    p = p * z + -1.0 / 1307674368000.0;     // -1/15!
    p = p * z + 1.0 / 6227020800.0;         //  1/13!
    p = p * z + -1.0 / 39916800.0;          // -1/11!
    p = p * z + 1.0 / 362880.0;             //  1/9!
    p = p * z + -1.0 / 5040.0;              // -1/7!
    p = p * z + 1.0 / 120.0;                //  1/5!
    p = p * z + -1.0 / 6.0;                 // -1/3!
    return (z * r) * p + r;
}

double cosineKernel(double z) {
    double p = 1.0 / 6402373705728000.0; //  1/18!
    p = p * z + -1.0 / 20922789888000.0; // -1/16!
    p = p * z + 1.0 / 87178291200.0;     //  1/14!
    p = p * z + -1.0 / 479001600.0;      // -1/12!
    p = p * z + 1.0 / 3628800.0;         //  1/10!
    p = p * z + -1.0 / 40320.0;          // -1/8!
    p = p * z + 1.0 / 720.0;             //  1/6!
    p = p * z + -1.0 / 24.0;             // -1/4!
    p = p * z + 0.5;
    return 1.0 - p * z;
}

// Natural logarithm for the power function, as 2*atanh((m-1)/(m+1)) plus
// e*ln2 with ln2 split in two parts.
double logarithm(double a) {
    if (a < 0.0 || a != a) return std::numeric_limits<double>::quiet_NaN();
    if (a == HUGE_VAL) return HUGE_VAL;
    int e = 0;
    double m = std::frexp(a, &e);
    if (m < kSqrtHalf) {
        m = m + m;
        e = e - 1;
    }
    const double s = (m - 1.0) / (m + 1.0);
    const double w = s * s;
    double p = 1.0 / 23.0;
    p = p * w + 1.0 / 21.0;
    p = p * w + 1.0 / 19.0;
    p = p * w + 1.0 / 17.0;
    p = p * w + 1.0 / 15.0;
    p = p * w + 1.0 / 13.0;
    p = p * w + 1.0 / 11.0;
    p = p * w + 1.0 / 9.0;
    p = p * w + 1.0 / 7.0;
    p = p * w + 1.0 / 5.0;
    p = p * w + 1.0 / 3.0;
    p = p * w + 1.0;
    const double big = static_cast<double>(e);
    return (big * detail::kLn2Lo + (s + s) * p) + big * detail::kLn2Hi;
}

} // namespace

double sin(double x) {
    const Reduced v = reduce(x);
    switch (v.quadrant) {
    case 0:
        return sineKernel(v.r, v.z);
    case 1:
        return cosineKernel(v.z);
    case 2:
        return -sineKernel(v.r, v.z);
    default:
        return -cosineKernel(v.z);
    }
}

double cos(double x) {
    const Reduced v = reduce(x);
    switch (v.quadrant) {
    case 0:
        return cosineKernel(v.z);
    case 1:
        return -sineKernel(v.r, v.z);
    case 2:
        return -cosineKernel(v.z);
    default:
        return sineKernel(v.r, v.z);
    }
}

void sincos(double x, double& s, double& c) {
    const Reduced v = reduce(x);
    const double sk = sineKernel(v.r, v.z);
    const double ck = cosineKernel(v.z);
    switch (v.quadrant) {
    case 0:
        s = sk;
        c = ck;
        break;
    case 1:
        s = ck;
        c = -sk;
        break;
    case 2:
        s = -sk;
        c = -ck;
        break;
    default:
        s = -ck;
        c = sk;
        break;
    }
}

double pow(double a, double b) {
    if (b == 0.0) return 1.0;
    if (a == 0.0) return 0.0;
    const double t = logarithm(a) * b;
    return exp(t);
}

double log(double a) {
    return logarithm(a);
}

} // namespace oq::fm
