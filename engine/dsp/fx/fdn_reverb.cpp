#include "dsp/fx/fdn_reverb.h"

#include <algorithm>
#include <cmath>

#include "dsp/fx/constants.h"
#include "maths/fm.h"

namespace oq::dsp {

std::uint32_t FdnReverb::lineRingLength(int k, double sampleRate) noexcept {
    // The longest length a line reaches, in seconds (size 100 % = x1.5).
    const double longest = kBaseMs[static_cast<std::size_t>(k)] * 1.5 / 1000.0;
    return DelayRing::lengthFor(static_cast<std::size_t>(sampleRate * longest) + 12);
}

void FdnReverb::prepare(double sampleRate) {
    sampleRate_ = sampleRate;
    for (int k = 0; k < kLines; ++k) lines_[k].allocate(lineRingLength(k, sampleRate));
    predelay_.allocate(static_cast<std::size_t>(sampleRate * 0.2) + 12);
    std::fill(std::begin(damp_), std::end(damp_), 0.0);
}

void FdnReverb::reset() noexcept {
    for (auto& line : lines_) line.clear();
    predelay_.clear();
    std::fill(std::begin(damp_), std::end(damp_), 0.0);
}

void FdnReverb::set(const Settings& s) noexcept {
    const double sr = sampleRate_;
    const double scale = s.size < 0.0 ? 0.5 : std::min(100.0, s.size) / 100.0 + 0.5;
    const double T = std::max(s.decay, 0.05) * sr;
    for (int k = 0; k < kLines; ++k) {
        const double ms = kBaseMs[static_cast<std::size_t>(k)] * scale;
        len_[k] = static_cast<std::uint32_t>(std::floor((ms * 0.001) * sr + 0.5));
        // -3 ln 10: a signal circulating through the line falls 60 dB in T.
        gain_[k] = fm::exp((len_[k] * (-6.907755278982138)) / T);
    }
    dampCoef_ = 1.0 - fm::exp(std::min(0.45 * sr, s.damp) * (-kTwoPi) / sr);
    widthFactor_ = s.width < 0.0 ? 0.0 : std::min(100.0, s.width) / 100.0;
}

void FdnReverb::process(const float* inL, const float* inR, float* outL, float* outR, int count, double predelayMs,
                        const float* mix) noexcept {
    const auto P = static_cast<std::uint32_t>(std::floor(predelayMs * 0.001 * sampleRate_ + 0.5));
    for (int i = 0; i < count; ++i) {
        const double xl = inL[i];
        const double xr = inR[i];
        double x = (xl + xr) * 0.5;
        predelay_.push(static_cast<float>(x));
        if (P > 0) x = predelay_.back(P);

        double z[kLines];
        for (int k = 0; k < kLines; ++k) {
            const double y = lines_[k].back(std::max<std::uint32_t>(len_[k], 1));
            damp_[k] = flushed((y - damp_[k]) * dampCoef_ + damp_[k]);
            z[k] = gain_[k] * damp_[k];
        }
        const double m = ((((((((z[0] + 0.0) + z[1]) + z[2]) + z[3]) + z[4]) + z[5]) + z[6]) + z[7]) * 0.25;
        for (int k = 0; k < kLines; k += 2) {
            lines_[k].push(static_cast<float>((z[k] - m) + 0.35 * x));
            lines_[k + 1].push(static_cast<float>((z[k + 1] - m) + (-0.35 * x)));
        }
        const double L = ((((z[0] + 0.0) + z[2]) + z[4]) + z[6]) * 0.35;
        const double R = ((((z[1] + 0.0) + z[3]) + z[5]) + z[7]) * 0.35;
        const double mid = (L + R) * 0.5;
        const double side = (L - R) * 0.5 * widthFactor_;
        const double w = static_cast<double>(mix[i]) / 100.0;
        outL[i] = static_cast<float>((mid + side) * w + xl * (1.0 - w));
        outR[i] = static_cast<float>((mid - side) * w + (1.0 - w) * xr);
    }
}

} // namespace oq::dsp
