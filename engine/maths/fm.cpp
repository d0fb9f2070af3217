/*
 * Computes sine, cosine, power and logarithm as fixed chains of double operations. For the first
 * two, reduce splits x into a remainder, its square and a quadrant, and the quadrant picks the
 * kernel and its sign. The power runs through logarithm and the header's exp. Regrouping terms
 * would change the rounded bits.
 */
#include "maths/fm.h"

#include <cstdint>
#include <limits>

namespace oq::fm {
namespace {

using detail::cosineKernel;
using detail::reduce;
using detail::Reduced;
using detail::sineKernel;

constexpr double kSqrtHalf = 0.7071067811865476;

// Natural logarithm for the power function, as 2*atanh((m-1)/(m+1)) plus
// e*ln2 with ln2 split in two parts.
double logarithm(double a) {
    if (a < 0.0 || a != a) return std::numeric_limits<double>::quiet_NaN();
    if (a == HUGE_VAL) return HUGE_VAL;
    int e = 0;
    double m = std::frexp(a, &e);
    // frexp gives m in [0.5, 1); doubling the lower part moves m to about [0.707, 1.414), so |s|
    // stays below 0.172 and the series converges fast. For a = 5, 0.625 and 3 become 1.25 and 2.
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
    // Each quarter turn maps (sin, cos) to (cos, -sin).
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
    // The exponent is tested first, so 0 to the power 0 is 1.
    if (b == 0.0) return 1.0;
    if (a == 0.0) return 0.0;
    const double t = logarithm(a) * b;
    return exp(t);
}

double log(double a) {
    return logarithm(a);
}

} // namespace oq::fm
