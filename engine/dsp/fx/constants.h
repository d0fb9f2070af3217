// Numeric constants shared by the effect cores, as the doubles they use.
#pragma once

namespace oq::dsp {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 6.283185307179586;
// ln(10) / 20: a level in dB times this is the natural log of its gain.
inline constexpr double kDbToLn = 0.11512925464970229;
inline constexpr double kSqrt2 = 1.4142135623730951;
// Filter and smoother states below this magnitude are set to exact zero, so
// silence decays to zero instead of lingering in denormal range.
inline constexpr double kFlush = 1e-30;

inline double flushed(double v) noexcept {
    return (v < kFlush && v > -kFlush) ? 0.0 : v;
}

} // namespace oq::dsp
