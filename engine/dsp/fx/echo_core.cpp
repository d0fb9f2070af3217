#include "dsp/fx/echo_core.h"

#include <algorithm>

#include "dsp/fx/constants.h"
#include "maths/fm.h"

namespace oq::dsp {

void EchoCore::prepare(double sampleRate, double maxTimeMs) {
    sampleRate_ = sampleRate;
    maxSamples_ = std::max(maxTimeMs * 0.001 * sampleRate, 2.0);
    const auto minLength = static_cast<std::size_t>(maxSamples_) + 12;
    ring_[0].allocate(minLength);
    ring_[1].allocate(minLength);
    glideCoef_ = 1.0 - fm::exp(-1.0 / (sampleRate * 0.05));
    curDelay_ = -1.0;
    toneState_[0] = toneState_[1] = 0.0;
}

void EchoCore::reset() noexcept {
    ring_[0].clearAndRewind();
    ring_[1].clearAndRewind();
    toneState_[0] = toneState_[1] = 0.0;
    curDelay_ = -1.0;
}

void EchoCore::setTone(double hz) noexcept {
    toneCoef_ = 1.0 - fm::exp(std::min(0.45 * sampleRate_, hz) * (-kTwoPi) / sampleRate_);
}

void EchoCore::process(const float* inL, const float* inR, float* outL, float* outR, int count, const float* timeMs,
                       double syncMs, double feedback, bool pingpong, const float* mix) noexcept {
    const double fb = feedback / 100.0;
    const double maxRead = static_cast<double>(ring_[0].mask() - 3);
    for (int i = 0; i < count; ++i) {
        const double ms = syncMs > 0.0 ? syncMs : static_cast<double>(timeMs[i]);
        double t = ms * 0.001 * sampleRate_;
        if (!(t >= 1.0)) t = 1.0;
        if (t > maxSamples_) t = maxSamples_;
        if (curDelay_ >= 0.0) t = (t - curDelay_) * glideCoef_ + curDelay_;
        curDelay_ = t;

        const double d = t < 2.0 ? 2.0 : std::min(maxRead, t);
        const float wl = readHermite(ring_[0], d);
        const float wr = readHermite(ring_[1], d);
        toneState_[0] = flushed((static_cast<double>(wl) - toneState_[0]) * toneCoef_ + toneState_[0]);
        toneState_[1] = flushed((static_cast<double>(wr) - toneState_[1]) * toneCoef_ + toneState_[1]);

        const double xl = inL[i];
        const double xr = inR[i];
        if (pingpong) {
            ring_[0].push(static_cast<float>((xl + xr) * 0.5 + toneState_[1] * fb));
            ring_[1].push(static_cast<float>(fb * toneState_[0]));
        } else {
            ring_[0].push(static_cast<float>(fb * toneState_[0] + xl));
            ring_[1].push(static_cast<float>(toneState_[1] * fb + xr));
        }

        const double m = static_cast<double>(mix[i]) / 100.0;
        outL[i] = static_cast<float>(m * static_cast<double>(wl) + xl * (1.0 - m));
        outR[i] = static_cast<float>(m * static_cast<double>(wr) + xr * (1.0 - m));
    }
}

} // namespace oq::dsp
