#include "dsp/fx/echo_core.h"

#include <algorithm>

#include "dsp/fx/constants.h"
#include "maths/fm.h"
#include "maths/lanes.h"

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
    tone_.forget();
}

void EchoCore::reset() noexcept {
    ring_[0].clearAndRewind();
    ring_[1].clearAndRewind();
    toneState_[0] = toneState_[1] = 0.0;
    curDelay_ = -1.0;
}

void EchoCore::setTone(double hz) noexcept {
    if (tone_({hz})) return;
    toneCoef_ = 1.0 - fm::exp(std::min(0.45 * sampleRate_, hz) * (-kTwoPi) / sampleRate_);
}

void EchoCore::process(const float* inL, const float* inR, float* outL, float* outR, int count, const float* timeMs,
                       double syncMs, double feedback, bool pingpong, const float* mix) noexcept {
    // The reads reach at most length - 1 places back.
    const bool direct = ring_[0].holds(ring_[0].mask()) && ring_[1].holds(ring_[1].mask());
    if (direct && pingpong)
        run<true, true>(inL, inR, outL, outR, count, timeMs, syncMs, feedback, mix);
    else if (direct)
        run<true, false>(inL, inR, outL, outR, count, timeMs, syncMs, feedback, mix);
    else if (pingpong)
        run<false, true>(inL, inR, outL, outR, count, timeMs, syncMs, feedback, mix);
    else
        run<false, false>(inL, inR, outL, outR, count, timeMs, syncMs, feedback, mix);
}

template <bool Direct, bool PingPong>
void EchoCore::run(const float* inL, const float* inR, float* outL, float* outR, int count, const float* timeMs,
                   double syncMs, double feedback, const float* mix) noexcept {
    using lanes::both;
    using lanes::D2;
    const double fb = feedback / 100.0;
    const double maxRead = static_cast<double>(ring_[0].mask() - 3);
    const std::uint32_t mask = ring_[0].mask();
    float* const lineL = ring_[0].data();
    float* const lineR = ring_[1].data();
    std::uint32_t pos = ring_[0].position();
    D2 tone = lanes::pair(toneState_[0], toneState_[1]);
    const D2 toneCoef = both(toneCoef_);
    for (int i = 0; i < count; ++i) {
        const double ms = syncMs > 0.0 ? syncMs : static_cast<double>(timeMs[i]);
        double t = ms * 0.001 * sampleRate_;
        if (!(t >= 1.0)) t = 1.0;
        if (t > maxSamples_) t = maxSamples_;
        if (curDelay_ >= 0.0) t = (t - curDelay_) * glideCoef_ + curDelay_;
        curDelay_ = t;

        const double d = t < 2.0 ? 2.0 : std::min(maxRead, t);
        float wl, wr;
        if constexpr (Direct) {
            // As readHermite takes them: d is within 2 .. length.
            const auto n = static_cast<std::uint32_t>(d);
            const float f = static_cast<float>(d - static_cast<double>(n));
            const std::uint32_t oldest = (pos - n - 2) & mask;
            readHermite(lineL, lineR, oldest, oldest, F4{f, f, 0.0f, 0.0f}, wl, wr);
        } else {
            wl = readHermite(ring_[0], d);
            wr = readHermite(ring_[1], d);
        }
        const D2 w = lanes::widen(wl, wr);
        tone = lanes::flushed((w - tone) * toneCoef + tone);

        const D2 x = lanes::widen(inL[i], inR[i]);
        float writeL, writeR;
        if constexpr (PingPong) {
            // The input enters the left line only; each echo crosses over.
            const double xl = inL[i], xr = inR[i];
            writeL = static_cast<float>((xl + xr) * 0.5 + lanes::high(tone) * fb);
            writeR = static_cast<float>(fb * lanes::low(tone));
        } else {
            lanes::narrow(both(fb) * tone + x, writeL, writeR);
        }
        if constexpr (Direct) {
            DelayRing::store(lineL, mask + 1, pos, writeL);
            DelayRing::store(lineR, mask + 1, pos, writeR);
            pos = (pos + 1) & mask;
        } else {
            ring_[0].push(writeL);
            ring_[1].push(writeR);
        }

        lanes::narrow(lanes::dryWet(mix[i], w, x), outL[i], outR[i]);
    }
    if constexpr (Direct) {
        ring_[0].advance(static_cast<std::uint32_t>(count));
        ring_[1].advance(static_cast<std::uint32_t>(count));
    }
    toneState_[0] = lanes::low(tone);
    toneState_[1] = lanes::high(tone);
}

} // namespace oq::dsp
