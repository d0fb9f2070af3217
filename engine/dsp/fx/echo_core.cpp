/*
 * Runs a stereo echo in which each sample is read from the lines first, then low-passed, scaled by
 * the feedback and pushed back with the input. prepare() must come before setTone(), whose
 * coefficient depends on the sample rate; process() then picks one template variant for the whole
 * call. The glided delay, tone state and line contents carry over from call to call until reset()
 * or prepare().
 */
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
    // Negative means no delay yet: the next sample takes its target at once instead of gliding
    // there.
    curDelay_ = -1.0;
    toneState_[0] = toneState_[1] = 0.0;
    // The coefficient depends on the sample rate, so the next setTone() must recompute it even for
    // an unchanged cutoff.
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

void EchoCore::process(const float* inL, const float* inR, float* outL, float* outR, int count, ParamRow timeMs,
                       double syncMs, double feedback, bool pingpong, ParamRow mix) noexcept {
    const bool direct = StereoLines<true>::direct(ring_[0], ring_[1]);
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
void EchoCore::run(const float* inL, const float* inR, float* outL, float* outR, int count, ParamRow timeMs,
                   double syncMs, double feedback, ParamRow mix) noexcept {
    if (count > 0 && mix.held)
        run<Direct, PingPong, true>(inL, inR, outL, outR, count, timeMs, syncMs, feedback, mix.values);
    else
        run<Direct, PingPong, false>(inL, inR, outL, outR, count, timeMs, syncMs, feedback, mix.values);
}

template <bool Direct, bool PingPong, bool HeldMix>
void EchoCore::run(const float* inL, const float* inR, float* outL, float* outR, int count, ParamRow timeMs,
                   double syncMs, double feedback, const float* mix) noexcept {
    using lanes::both;
    using lanes::D2;
    using Lines = StereoLines<Direct>;
    const double fb = feedback / 100.0;
    // This is length - 4, so the oldest of the four samples read lies at most length - 2 places
    // back, within what direct() checks.
    const double maxRead = static_cast<double>(ring_[0].mask() - 3);
    Lines lines(ring_[0], ring_[1]);
    D2 tone = lanes::pair(toneState_[0], toneState_[1]);
    const D2 toneCoef = both(toneCoef_);
    const lanes::DryWet<HeldMix> dryWet(mix);
    // With one target over the call, a glide step that leaves the time as it
    // was leaves it so at every later step (the same operations on the same
    // values): from there on the read point stands.
    const bool oneTarget = syncMs > 0.0 || timeMs.held;
    bool standing = false;
    typename Lines::Tap at{};
    const auto step = [&](int i, D2 w) {
        tone = lanes::flushed((w - tone) * toneCoef + tone);

        const D2 x = lanes::widen(inL[i], inR[i]);
        float writeL, writeR;
        if constexpr (PingPong) {
            // The input enters the left line only; each echo crosses over.
            const double xl = inL[i], xr = inR[i];
            writeL = static_cast<float>((xl + xr) * 0.5 + lanes::high(tone) * fb);
            // With 50 % feedback, 1.0 on both inputs echoes as 1.0 left, 0.5 right, then 0.25
            // left, leaving the tone filter aside.
            writeR = static_cast<float>(fb * lanes::low(tone));
        } else {
            lanes::narrow(both(fb) * tone + x, writeL, writeR);
        }
        lines.push(writeL, writeR);

        // The wet signal is the unfiltered read, so the first echo keeps its treble and the filter
        // darkens only what recirculates.
        lanes::narrow(dryWet(i, w, x), outL[i], outR[i]);
    };
    for (int i = 0; i < count;) {
        if (standing) {
            // A read point that stands reads a stretch at once.
            constexpr int kRun = 32;
            // readRun() rounds n up to a multiple of 4: n = 30 fills all 32 values.
            alignas(16) float wl[kRun], wr[kRun];
            const int n = std::min(count - i, kRun);
            // Refused on the checked path, near the wrap, or when the delay is n whole samples or
            // fewer; the single read below then reuses `at`.
            if (lines.readRun(at, n, wl, wr)) {
                for (int j = 0; j < n; ++j) step(i + j, lanes::widen(wl[j], wr[j]));
                i += n;
                continue;
            }
        } else {
            const double ms = syncMs > 0.0 ? syncMs : static_cast<double>(timeMs.values[i]);
            double t = ms * 0.001 * sampleRate_;
            // The negated test also turns a NaN time into 1.
            if (!(t >= 1.0)) t = 1.0;
            if (t > maxSamples_) t = maxSamples_;
            if (curDelay_ >= 0.0) t = (t - curDelay_) * glideCoef_ + curDelay_;
            // Must compare before curDelay_ is overwritten.
            standing = oneTarget && t == curDelay_;
            curDelay_ = t;
            // Only the tap is held to 2 or more; the glide itself may rest between 1 and 2.
            at = Lines::tap(t < 2.0 ? 2.0 : std::min(maxRead, t));
        }
        float wl, wr;
        lines.read(at, wl, wr);
        step(i, lanes::widen(wl, wr));
        ++i;
    }
    lines.finish();
    toneState_[0] = lanes::low(tone);
    toneState_[1] = lanes::high(tone);
}

} // namespace oq::dsp
