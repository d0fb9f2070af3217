// Measurement helpers for DSP tests, in long double so that the measuring
// adds no error worth mentioning next to the single-precision signals.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace oqtest {

using cld = std::complex<long double>;

inline constexpr long double kPiL = 3.141592653589793238462643383279502884L;

// Discrete-time Fourier transform of x at frequency hz (sampleRate sr).
inline cld dtft(const std::vector<float>& x, long double hz, long double sr) {
    const long double w = 2.0L * kPiL * hz / sr;
    cld sum = 0.0L;
    for (std::size_t n = 0; n < x.size(); ++n) {
        const long double a = -w * static_cast<long double>(n);
        sum += static_cast<long double>(x[n]) * cld(std::cos(a), std::sin(a));
    }
    return sum;
}

inline long double toDb(long double magnitude) {
    return 20.0L * std::log10(magnitude);
}

// Amplitude of a sinusoid at hz in x, for a bin-aligned frequency (a whole
// number of cycles in x).
inline long double amplitudeAt(const std::vector<float>& x, long double hz, long double sr) {
    return 2.0L * std::abs(dtft(x, hz, sr)) / static_cast<long double>(x.size());
}

// Index of the sample with the largest magnitude.
inline std::size_t peakIndex(const std::vector<float>& x) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < x.size(); ++i)
        if (std::fabs(x[i]) > std::fabs(x[best])) best = i;
    return best;
}

} // namespace oqtest
