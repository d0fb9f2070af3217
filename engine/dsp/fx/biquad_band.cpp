/*
 * Turns band settings into normalised biquad coefficients and filters a stereo block with them.
 * design depends on its arguments alone; process reads the stored coefficients and carries two
 * states per channel from call to call, so blocks must arrive in stream order. reset clears those
 * states and leaves the coefficients in place.
 */
#include "dsp/fx/biquad_band.h"

#include <algorithm>
#include <cmath>

#include "dsp/fx/constants.h"
#include "maths/fm.h"

namespace oq::dsp {

BiquadBand::Coefs BiquadBand::design(int type, float freq, double gainDb, double q, double sampleRate) noexcept {
    // Halving the dB makes A the square root of the band's gain: +6 dB gives A of about 1.41 and a
    // gain of about 2 at a peak's centre. At 0 dB A is 1 and numerator equals denominator, so the
    // band changes nothing.
    const double A = fm::exp((gainDb * 0.5) * kDbToLn);
    const double w0 =
        (freq < 10.0f ? 20.0 * kPi : std::min(0.45 * sampleRate, static_cast<double>(freq)) * kTwoPi) / sampleRate;
    double sw, cw;
    fm::sincos(w0, sw, cw);
    const double qq = std::max(q, 0.05);
    const double alpha = sw / (qq + qq);
    const double rootA = std::sqrt(A);
    const double t = (rootA + rootA) * alpha;
    const double P = A + 1.0;
    const double M = A - 1.0;
    double b0, b1, b2, d0, d1, d2;
    switch (type) {
    case LowShelf:
        b0 = A * ((P - M * cw) + t);
        b1 = (A + A) * (M - P * cw);
        b2 = A * ((P - M * cw) - t);
        d0 = (M * cw + P) + t;
        d1 = -2.0 * (P * cw + M);
        d2 = (M * cw + P) - t;
        break;
    case HighShelf:
        b0 = A * ((P + M * cw) + t);
        b1 = (-2.0 * A) * (M + P * cw);
        b2 = A * ((P + M * cw) - t);
        d0 = (P - M * cw) + t;
        d1 = 2.0 * (M - P * cw);
        d2 = (P - M * cw) - t;
        break;
    default:
        b0 = A * alpha + 1.0;
        b1 = cw * (-2.0);
        b2 = 1.0 - A * alpha;
        d0 = alpha / A + 1.0;
        d1 = cw * (-2.0);
        d2 = 1.0 - alpha / A;
        break;
    }
    // Dividing by d0 here spares process a division per sample.
    return Coefs{b0 / d0, b1 / d0, b2 / d0, d1 / d0, d2 / d0};
}

void BiquadBand::reset() noexcept {
    z1_ = z2_ = lanes::both(0.0);
}

void BiquadBand::process(const float* inL, const float* inR, float* outL, float* outR, int count, bool flush) noexcept {
    using lanes::both;
    lanes::D2 z1 = z1_;
    lanes::D2 z2 = z2_;
    const lanes::D2 b0 = both(c_.b0), b1 = both(c_.b1), b2 = both(c_.b2), d1 = both(c_.d1), d2 = both(c_.d2);
    for (int i = 0; i < count; ++i) {
        const lanes::D2 x = lanes::widen(inL[i], inR[i]);
        const lanes::D2 y = b0 * x + z1;
        lanes::narrow(y, outL[i], outR[i]);
        // z1 takes the previous sample's z2, so it must be updated before z2.
        z1 = z2 + (b1 * x - d1 * y);
        z2 = x * b2 - y * d2;
    }
    z1_ = flush ? lanes::flushed(z1) : z1;
    z2_ = flush ? lanes::flushed(z2) : z2;
}

} // namespace oq::dsp
