/*
 * Designs the taps in double: a sinc sampled about the middle tap, times a window, then scaled by
 * their sum.
 */
#include "dsp/fx/half_band.h"

#include "dsp/fx/constants.h"
#include "maths/fm.h"

namespace oq::dsp {

std::vector<double> halfBandTaps(int n) {
    std::vector<double> taps(static_cast<std::size_t>(n), 0.0);
    const double mid = 0.5 * (n - 1);
    for (int i = 0; i < n; ++i) {
        const double x = i - mid;
        // The middle tap of an odd n has x = 0, where the quotient would be 0 / 0; its limit there
        // is 0.5.
        const double s = x == 0.0 ? 0.5 : fm::sin(x * 1.5707963267948966) / (x * kPi);
        const double w =
            (fm::cos(i * (2.0 * kTwoPi) / (n - 1)) * 0.08) + (fm::cos(i * kTwoPi / (n - 1)) * (-0.5) + 0.42);
        taps[static_cast<std::size_t>(i)] = w * s;
    }
    double sum = 0.0;
    for (double t : taps) sum += t;
    for (double& t : taps) t /= sum;
    return taps;
}

} // namespace oq::dsp
