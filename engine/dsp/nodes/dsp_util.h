// Small arithmetic shared by the node classes. Everything goes through the
// deterministic maths so a package renders the same bits in every build.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "dsp/fx/param_row.h"
#include "dsp/node.h"
#include "maths/fm.h"

namespace oq::nodes {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kSqrt2 = 1.4142135623730951;
inline constexpr double kLn10Over20 = 0.11512925464970229;
inline constexpr double kLn2 = 0.6931471805599453;

// Decibels to gain; -60 dB and below is silence.
inline double dbToGain(double db) {
    return db <= -60.0 ? 0.0 : fm::exp(db * kLn10Over20);
}

// dbToGain of a per-sample parameter, which mostly holds still: the last
// input (compared bit for bit) and its gain are kept, so a repeated value
// costs a compare instead of an exponential and gives the same gain.
class DbGain {
  public:
    double operator()(float db) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(db);
        if (bits != bits_) {
            bits_ = bits;
            gain_ = dbToGain(static_cast<double>(db));
        }
        return gain_;
    }

  private:
    std::uint32_t bits_ = 0; // +0 dB
    double gain_ = dbToGain(0.0);
};

// 2 to the power x.
inline double exp2Semis(double x) {
    return fm::exp(x * kLn2);
}

inline double frac(double x) {
    return x - std::floor(x);
}

// frac() for a phase accumulator's next value, which lies in [0, 2): the same
// result without floor's long chain of conversions, so consecutive samples of
// one oscillator do not wait on each other. "+ 0.0" turns -0 into +0 as
// x - floor(x) does.
inline double wrapPhase(double x) {
    if (x >= 0.0 && x < 2.0) [[likely]]
        return x >= 1.0 ? x - 1.0 : x + 0.0;
    return frac(x);
}

// An audio-rate parameter's values from sample `first` of the current
// process call on, for an effect core.
inline dsp::ParamRow row(const ParamRt& p, int first) {
    return {p.a + first, p.held};
}

// Truncation of a control value to an integer (k values are already whole
// for Int, Bool and Enum parameters).
inline int truncInt(float k) {
    return static_cast<int>(k);
}

// Filter states fall to exact zero instead of running through denormals.
inline double flushTiny(double x) {
    return std::fabs(x) < 1e-30 ? 0.0 : x;
}

// One step of the 32-bit xorshift generator shared by the noise and LFO nodes.
inline std::uint32_t xorshift(std::uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// A generator state read as a signed sample in -1..1 (single-precision
// product, widened).
inline double stateToSample(std::uint32_t x) {
    const float f = static_cast<float>(static_cast<std::int32_t>(x)) * 4.656612873077393e-10f; // 2^-31
    return static_cast<double>(f);
}

// The generator state for a seed value: fixed for 0, otherwise a golden-ratio
// hash of the seed, then two steps to spread nearby seeds apart.
inline std::uint32_t seedState(std::uint32_t v) {
    std::uint32_t x = 0x92D68CA2u;
    if (v != 0) {
        x = v * 0x9E3779B1u + 0x9E3779B9u;
        if (x == 0) x = 1;
    }
    return xorshift(xorshift(x));
}

} // namespace oq::nodes
