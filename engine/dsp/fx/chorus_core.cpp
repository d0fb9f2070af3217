#include "dsp/fx/chorus_core.h"

#include <cmath>

#include "dsp/fx/constants.h"
#include "maths/fm.h"

namespace oq::dsp {

std::uint32_t ChorusCore::ringLength(double sampleRate) noexcept {
    return DelayRing::lengthFor(static_cast<std::size_t>(0.045 * sampleRate) + 12);
}

void ChorusCore::prepare(double sampleRate) {
    sampleRate_ = sampleRate;
    const std::uint32_t n = ringLength(sampleRate);
    ring_[0].allocate(n);
    ring_[1].allocate(n);
}

void ChorusCore::reset() noexcept {
    ring_[0].clear();
    ring_[1].clear();
    phase_ = 0.0;
    prevWet_[0] = prevWet_[1] = 0.0;
}

void ChorusCore::process(const float* inL, const float* inR, float* outL, float* outR, int count, const Settings& s,
                         const float* mix) noexcept {
    const double fb = s.feedback / 100.0;
    const double sweep = s.depth / 100.0 * 8.0;
    const double maxD = static_cast<double>(ring_[0].mask() - 3);
    for (int i = 0; i < count; ++i) {
        double ls, lc;
        fm::sincos(phase_ * kTwoPi, ls, lc);
        const double next = phase_ + inc_;
        phase_ = next - std::floor(next);

        const double xl = inL[i];
        const double xr = inR[i];
        ring_[0].push(static_cast<float>(prevWet_[0] * fb + xl));
        ring_[1].push(static_cast<float>(prevWet_[1] * fb + xr));

        const double lfo[2] = {ls, lc};
        double wet[2];
        for (int ch = 0; ch < 2; ++ch) {
            double d = ((lfo[ch] * 0.5 + 0.5) * sweep + s.delayMs) * 0.001 * sampleRate_;
            if (!(d >= 2.0)) d = 2.0;
            if (d > maxD) d = maxD;
            // The newest sample is one slot back, so the read point lies d - 1
            // samples behind the sample just written.
            wet[ch] = readHermite(ring_[ch], d);
            prevWet_[ch] = flushed(wet[ch]);
        }

        const double m = static_cast<double>(mix[i]) / 100.0;
        outL[i] = static_cast<float>(m * wet[0] + xl * (1.0 - m));
        outR[i] = static_cast<float>(m * wet[1] + xr * (1.0 - m));
    }
}

} // namespace oq::dsp
