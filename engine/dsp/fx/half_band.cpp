#include "dsp/fx/half_band.h"

#include <algorithm>

#include "dsp/fx/constants.h"
#include "maths/fm.h"

namespace oq::dsp {

void HalfBand::design(int n) {
    taps_.assign(static_cast<std::size_t>(n), 0.0);
    const double mid = 0.5 * (n - 1);
    for (int i = 0; i < n; ++i) {
        const double x = i - mid;
        const double s = x == 0.0 ? 0.5 : fm::sin(x * 1.5707963267948966) / (x * kPi);
        const double w =
            (fm::cos(i * (2.0 * kTwoPi) / (n - 1)) * 0.08) + (fm::cos(i * kTwoPi / (n - 1)) * (-0.5) + 0.42);
        taps_[static_cast<std::size_t>(i)] = w * s;
    }
    double sum = 0.0;
    for (double t : taps_) sum += t;
    for (double& t : taps_) t /= sum;
    for (int ch = 0; ch < 2; ++ch) {
        upRing_[ch].assign(taps_.size(), 0.0);
        downRing_[ch].assign(taps_.size(), 0.0);
    }
    clear();
}

void HalfBand::clear() noexcept {
    for (int ch = 0; ch < 2; ++ch) {
        std::fill(upRing_[ch].begin(), upRing_[ch].end(), 0.0);
        std::fill(downRing_[ch].begin(), downRing_[ch].end(), 0.0);
        upPos_[ch] = 0;
        downPos_[ch] = 0;
    }
}

double HalfBand::fir(const std::vector<double>& ring, int w) const noexcept {
    const int n = static_cast<int>(taps_.size());
    double sum = 0.0;
    int j = w;
    for (int i = 0; i < n; ++i) {
        sum += taps_[static_cast<std::size_t>(i)] * ring[static_cast<std::size_t>(j)];
        j = j == 0 ? n - 1 : j - 1;
    }
    return sum;
}

void HalfBand::up(int ch, double u, double& first, double& second) noexcept {
    std::vector<double>& ring = upRing_[ch];
    const int n = static_cast<int>(taps_.size());
    int& pos = upPos_[ch];
    ring[static_cast<std::size_t>(pos)] = u + u;
    first = fir(ring, pos);
    pos = pos + 1 == n ? 0 : pos + 1;
    ring[static_cast<std::size_t>(pos)] = 0.0;
    second = fir(ring, pos);
    pos = pos + 1 == n ? 0 : pos + 1;
}

double HalfBand::down(int ch, double p, double q) noexcept {
    std::vector<double>& ring = downRing_[ch];
    const int n = static_cast<int>(taps_.size());
    int& pos = downPos_[ch];
    ring[static_cast<std::size_t>(pos)] = p;
    pos = pos + 1 == n ? 0 : pos + 1;
    ring[static_cast<std::size_t>(pos)] = q;
    const double out = fir(ring, pos);
    pos = pos + 1 == n ? 0 : pos + 1;
    return out;
}

} // namespace oq::dsp
