#include "dsp/fx/fdn_reverb.h"

#include <algorithm>
#include <cmath>

#include "dsp/fx/constants.h"
#include "maths/fm.h"
#include "maths/lanes.h"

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
    settings_.forget();
}

void FdnReverb::reset() noexcept {
    for (auto& line : lines_) line.clear();
    predelay_.clear();
    std::fill(std::begin(damp_), std::end(damp_), 0.0);
}

void FdnReverb::set(const Settings& s) noexcept {
    if (settings_({s.size, s.decay, s.damp, s.width})) return;
    const double sr = sampleRate_;
    const double scale = s.size < 0.0 ? 0.5 : std::min(100.0, s.size) / 100.0 + 0.5;
    const double T = std::max(s.decay, 0.05) * sr;
    for (int k = 0; k < kLines; ++k) {
        const double ms = kBaseMs[static_cast<std::size_t>(k)] * scale;
        len_[k] = static_cast<std::uint32_t>(std::floor((ms * 0.001) * sr + 0.5));
        // -3 ln 10: a signal circulating through the line falls 60 dB in T.
        gain_[k] = fm::exp((len_[k] * (-6.907755278982138)) / T);
    }
    stretch_ = kStretch;
    for (std::uint32_t len : len_) stretch_ = std::min(stretch_, std::max<std::uint32_t>(len, 1));
    dampCoef_ = 1.0 - fm::exp(std::min(0.45 * sr, s.damp) * (-kTwoPi) / sr);
    widthFactor_ = s.width < 0.0 ? 0.0 : std::min(100.0, s.width) / 100.0;
}

void FdnReverb::process(const float* inL, const float* inR, float* outL, float* outR, int count, double predelayMs,
                        ParamRow mix) noexcept {
    const auto P = static_cast<std::uint32_t>(std::floor(predelayMs * 0.001 * sampleRate_ + 0.5));
    for (int done = 0; done < count;) {
        const auto n = std::min(static_cast<std::uint32_t>(count - done), stretch_);
        if (mix.held)
            run<true>(inL + done, inR + done, outL + done, outR + done, n, P, mix.values + done);
        else
            run<false>(inL + done, inR + done, outL + done, outR + done, n, P, mix.values + done);
        done += static_cast<int>(n);
    }
}

namespace {

using lanes::both;
using lanes::D2;

struct NetworkTable {
    D2 inject = {0.35, -0.35}; // the input's share: + on even lines, - on odd
    D2 tap = both(0.35);
    D2 half = both(0.5);
};
inline constexpr NetworkTable kNetwork{};

} // namespace

template <bool HeldMix>
void FdnReverb::run(const float* inL, const float* inR, float* outL, float* outR, std::uint32_t count,
                    std::uint32_t predelay, const float* mix) noexcept {
    // The network's input, through the predelay: each sample is pushed, then
    // the one `predelay` places back read (none: the input itself). A read
    // that far back comes from before the stretch when predelay > count.
    double x[kStretch];
    float pushed[kStretch];
    // x holds the network's input; pushed what enters the predelay.
    const auto mono = [inL, inR](std::uint32_t i) {
        return (static_cast<double>(inL[i]) + static_cast<double>(inR[i])) * 0.5;
    };
    if (predelay == 0) {
        for (std::uint32_t i = 0; i < count; ++i) {
            x[i] = mono(i);
            pushed[i] = static_cast<float>(x[i]);
        }
        predelay_.write(pushed, count);
    } else if (predelay > count) {
        for (std::uint32_t i = 0; i < count; ++i) pushed[i] = static_cast<float>(mono(i));
        float delayed[kStretch];
        predelay_.read(predelay - 1, delayed, count);
        predelay_.write(pushed, count);
        for (std::uint32_t i = 0; i < count; ++i) x[i] = delayed[i];
    } else {
        for (std::uint32_t i = 0; i < count; ++i) {
            predelay_.push(static_cast<float>(mono(i)));
            x[i] = predelay_.back(predelay);
        }
    }
    alignas(16) float y[kLines][kStretch];
    alignas(16) float w[kLines][kStretch];
    for (int k = 0; k < kLines; ++k) lines_[k].read(std::max<std::uint32_t>(len_[k], 1), y[k], count);

    const NetworkTable& c = lanes::opaque(kNetwork);
    constexpr int kPairs = kLines / 2;
    D2 damp[kPairs], gain[kPairs];
    for (int p = 0; p < kPairs; ++p) {
        damp[p] = lanes::pair(damp_[2 * p], damp_[2 * p + 1]);
        gain[p] = lanes::pair(gain_[2 * p], gain_[2 * p + 1]);
    }
    const D2 dampCoef = both(dampCoef_);
    const D2 width = both(widthFactor_);
    const lanes::DryWet<HeldMix> dryWet(mix);
    for (std::uint32_t i = 0; i < count; ++i) {
        D2 z[kPairs];
        for (int p = 0; p < kPairs; ++p) {
            const D2 yp = lanes::widen(y[2 * p][i], y[2 * p + 1][i]);
            damp[p] = lanes::flushed((yp - damp[p]) * dampCoef + damp[p]);
            z[p] = gain[p] * damp[p];
        }
        // No lane of z is -0: a damped value is +0 or at least 1e-30 in
        // magnitude (flushed), and the gains, e^(-6.9 len / T) with T at
        // least 0.05 s, are positive and above 1e-37, so no product falls
        // to a zero. The sums may start from their first terms instead of
        // from +0.
        double sum = lanes::low(z[0]) + lanes::high(z[0]);
        for (int p = 1; p < kPairs; ++p) sum = (sum + lanes::low(z[p])) + lanes::high(z[p]);
        const D2 m = both(sum * 0.25);
        const D2 in = both(x[i]) * c.inject;
        for (int p = 0; p < kPairs; ++p) lanes::narrow((z[p] - m) + in, w[2 * p][i], w[2 * p + 1][i]);
        // (L, R): the even lines in the low lane, the odd in the high.
        const D2 lr = (((z[0] + z[1]) + z[2]) + z[3]) * c.tap;
        const D2 rl = _mm_shuffle_pd(lr, lr, 1);
        // mid in both lanes; side on the left, its negation on the right.
        const D2 mid = (lr + rl) * c.half;
        const D2 side = (lr - rl) * c.half * width;
        lanes::narrow(dryWet(static_cast<int>(i), mid + side, lanes::widen(inL[i], inR[i])), outL[i], outR[i]);
    }
    for (int p = 0; p < kPairs; ++p) {
        damp_[2 * p] = lanes::low(damp[p]);
        damp_[2 * p + 1] = lanes::high(damp[p]);
    }
    for (int k = 0; k < kLines; ++k) lines_[k].write(w[k], count);
}

} // namespace oq::dsp
