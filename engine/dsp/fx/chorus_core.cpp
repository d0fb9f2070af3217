/*
 * Mixes a stereo signal with a copy read from two delay lines whose length is swept by a sine and
 * a cosine. process picks one of four instantiations of run, so the choice of line access and of
 * held or per-sample mix is made once per call. Phase, last wet sample and line contents carry
 * over between calls; prepare must have sized the lines first.
 */
#include "dsp/fx/chorus_core.h"

#include <cmath>

#include "dsp/fx/constants.h"
#include "dsp/nodes/dsp_util.h"
#include "maths/fm.h"
#include "maths/lanes.h"

namespace oq::dsp {

std::uint32_t ChorusCore::ringLength(double sampleRate) noexcept {
    // Room for 45 ms plus 12 samples: 2172 at 48 kHz, before lengthFor settles the final length.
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
                         ParamRow mix) noexcept {
    const bool direct = StereoLines<true>::direct(ring_[0], ring_[1]);
    const bool held = count > 0 && mix.held;
    if (direct && held)
        run<true, true>(inL, inR, outL, outR, count, s, mix.values);
    else if (direct)
        run<true, false>(inL, inR, outL, outR, count, s, mix.values);
    else if (held)
        run<false, true>(inL, inR, outL, outR, count, s, mix.values);
    else
        run<false, false>(inL, inR, outL, outR, count, s, mix.values);
}

namespace {

struct SweepTable {
    lanes::D2 half = lanes::both(0.5);
    lanes::D2 milli = lanes::both(0.001);
    lanes::D2 shortest = lanes::both(2.0);
};
inline constexpr SweepTable kSweep{};

} // namespace

template <bool Direct, bool HeldMix>
void ChorusCore::run(const float* inL, const float* inR, float* outL, float* outR, int count, const Settings& s,
                     const float* mix) noexcept {
    using lanes::both;
    using lanes::D2;
    const double fb = s.feedback / 100.0;
    // Depth is a percentage of an 8 ms sweep.
    const double sweep = s.depth / 100.0 * 8.0;
    const double maxD = static_cast<double>(ring_[0].mask() - 3);
    const D2 feedback = both(fb);
    const D2 depth = both(sweep);
    const D2 delay = both(s.delayMs);
    const D2 rate = both(sampleRate_);
    const D2 longest = both(maxD);
    const SweepTable& c = lanes::opaque(kSweep);
    StereoLines<Direct> lines(ring_[0], ring_[1]);
    D2 prevWet = lanes::pair(prevWet_[0], prevWet_[1]);
    const lanes::DryWet<HeldMix> dryWet(mix);
    double phase = phase_;
    const double inc = inc_;
    for (int i = 0; i < count; ++i) {
        // (sine, cosine): the left tap follows the sine, the right the cosine.
        const D2 lfo = lanes::sinCos(phase * kTwoPi);
        phase = nodes::wrapPhase(phase + inc);

        const D2 x = lanes::widen(inL[i], inR[i]);
        float writeL, writeR;
        // The wet sample fed back is the one from the previous iteration, since this iteration's
        // is read only after the push.
        lanes::narrow(prevWet * feedback + x, writeL, writeR);
        lines.push(writeL, writeR);

        // The oscillator is moved from -1..1 to 0..1, scaled to milliseconds and then to samples.
        // A delay of 10 ms at depth 50 and 48 kHz sweeps 480 to 672 samples; at phase 0 the left
        // tap is at 576 and the right at 672.
        D2 d = ((lfo * c.half + c.half) * depth + delay) * c.milli * rate;
        // Below 2 (or not a number) reads 2; beyond the line reads its end.
        d = _mm_min_pd(longest, _mm_max_pd(d, c.shortest));
        // The newest sample is one slot back, so the read point lies d - 1
        // samples behind the sample just written.
        float wetL, wetR;
        lines.read(d, wetL, wetR);
        const D2 wet = lanes::widen(wetL, wetR);
        // Only the fed-back copy is flushed, which lets a dying feedback tail reach exact zero;
        // the output uses the unflushed value.
        prevWet = lanes::flushed(wet);

        lanes::narrow(dryWet(i, wet, x), outL[i], outR[i]);
    }
    lines.finish();
    phase_ = phase;
    prevWet_[0] = lanes::low(prevWet);
    prevWet_[1] = lanes::high(prevWet);
}

} // namespace oq::dsp
