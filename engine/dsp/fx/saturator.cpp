#include "dsp/fx/saturator.h"

#include <algorithm>
#include <limits>

#include "dsp/fx/constants.h"
#include "maths/fm.h"

namespace oq::dsp {

namespace {

// tanh(0.15) = (E - 1) / (E + 1) with E = oq::fm::exp(0.3).
double tapeBias() noexcept {
    static const double value = [] {
        const double e = fm::exp(0.3);
        return (e - 1.0) / (e + 1.0);
    }();
    return value;
}

} // namespace

double Saturator::tanhFm(double v) noexcept {
    if (v > 20.0) return 1.0;
    if (v < -20.0) return -1.0;
    if (v < 1e-4 && v > -1e-4) return v * v * v * (-0.3333333333333333) + v;
    const double e = fm::exp(v + v);
    return (e - 1.0) / (e + 1.0);
}

double Saturator::shape(double x, double drive, bool tape) noexcept {
    const double y = x * drive;
    if (!tape) return tanhFm(y);
    return tanhFm(y + 0.15) - tapeBias();
}

namespace {

using lanes::both;
using lanes::D2;

struct CurveTable {
    D2 limit = both(20.0);
    D2 small = both(1e-4);
    D2 one = both(1.0);
    D2 bias = both(0.15);
};
inline constexpr CurveTable kCurve{};

// tanhFm of both lanes. Lanes within 1e-4 <= |v| <= 20 (the usual case) take
// the exponential in both lanes at once; anything else goes lane by lane.
inline D2 tanhPair(D2 v) noexcept {
    const CurveTable& c = lanes::opaque(kCurve);
    const D2 a = lanes::abs(v);
    const int ordinary = _mm_movemask_pd(_mm_and_pd(_mm_cmple_pd(a, c.limit), _mm_cmpge_pd(a, c.small)));
    if (ordinary != 3) [[unlikely]]
        return lanes::pair(Saturator::tanhFm(lanes::low(v)), Saturator::tanhFm(lanes::high(v)));
    const D2 e = lanes::expReduced(v + v);
    return (e - c.one) / (e + c.one);
}

template <bool Tape> inline D2 shapePair(D2 x, D2 drive, D2 bias) noexcept {
    const D2 y = x * drive;
    if constexpr (!Tape) return tanhPair(y);
    return tanhPair(y + lanes::opaque(kCurve).bias) - bias;
}

} // namespace

int Saturator::latencyFor(int factor) noexcept {
    // Group delays at the base rate: 31 taps up and down at twice the rate
    // give 15; 17 taps up and down at four times the rate add 4.
    return factor == 2 ? 15 : factor == 4 ? 19 : 0;
}

Saturator::Saturator() {
    tapeBias();
    prepare(48000.0, 1);
}

void Saturator::prepare(double sampleRate, int factor) {
    factor_ = (factor == 2 || factor == 4) ? factor : 1;
    latency_ = latencyFor(factor_);
    unsigned n = 16;
    while (n < static_cast<unsigned>(latency_ + 8)) n <<= 1;
    for (auto& ring : dry_) ring.assign(n, 0.0f);
    dryMask_ = n - 1;
    tapeCoef_ = 1.0 - fm::exp(-kTwoPi * std::min(0.45 * sampleRate, 14000.0) / sampleRate);
    tiltCoef_ = 1.0 - fm::exp(-kTwoPi * 800.0 / sampleRate);
    reset();
}

void Saturator::reset() noexcept {
    stageA_.clear();
    stageB_.clear();
    for (auto& ring : dry_) std::fill(ring.begin(), ring.end(), 0.0f);
    dryPos_ = 0;
    tapeState_ = both(0.0);
    tiltState_ = both(0.0);
}

void Saturator::setTone(double tone) noexcept {
    if (tone_({tone})) return;
    const double t = tone < -100.0 ? -1.0 : std::min(100.0, tone) / 100.0;
    lowGain_ = fm::exp((-6.0 * t) * kDbToLn);
    highGain_ = fm::exp((t * 6.0) * kDbToLn);
}

template <int Factor, bool Tape>
void Saturator::run(const float* inL, const float* inR, float* outL, float* outR, int count, const float* drive,
                    const float* output, const float* mix) noexcept {
    float* dryL = dry_[0].data();
    float* dryR = dry_[1].data();
    // The gains are recomputed only when their dB value changes: the same
    // input gives the same bits, and constant settings are the common case.
    float lastDrive = std::numeric_limits<float>::quiet_NaN();
    float lastOutput = lastDrive;
    D2 g = both(1.0);
    D2 outGain = both(1.0);
    D2 tapeState = tapeState_;
    D2 tiltState = tiltState_;
    const D2 tapeCoef = both(tapeCoef_);
    const D2 tiltCoef = both(tiltCoef_);
    const D2 lowGain = both(lowGain_);
    const D2 highGain = both(highGain_);
    const D2 bias = both(tapeBias());
    unsigned pos = dryPos_;
    for (int i = 0; i < count; ++i) {
        const D2 x = lanes::widen(inL[i], inR[i]);
        if (!(drive[i] == lastDrive)) {
            lastDrive = drive[i];
            g = both(fm::exp(static_cast<double>(drive[i]) * kDbToLn));
        }
        if (!(output[i] == lastOutput)) {
            lastOutput = output[i];
            outGain = both(fm::exp(static_cast<double>(output[i]) * kDbToLn));
        }
        D2 y;
        if constexpr (Factor == 2) {
            D2 u0, u1;
            stageA_.up(x, u0, u1);
            y = stageA_.down(shapePair<Tape>(u0, g, bias), shapePair<Tape>(u1, g, bias));
        } else if constexpr (Factor == 4) {
            D2 u0, u1, q0, q1, q2, q3;
            stageA_.up(x, u0, u1);
            stageB_.up(u0, q0, q1);
            stageB_.up(u1, q2, q3);
            const D2 w0 = stageB_.down(shapePair<Tape>(q0, g, bias), shapePair<Tape>(q1, g, bias));
            const D2 w1 = stageB_.down(shapePair<Tape>(q2, g, bias), shapePair<Tape>(q3, g, bias));
            y = stageA_.down(w0, w1);
        } else {
            y = shapePair<Tape>(x, g, bias);
        }
        if constexpr (Tape) {
            tapeState = lanes::flushed((y - tapeState) * tapeCoef + tapeState);
            y = tapeState;
        }
        tiltState = lanes::flushed((y - tiltState) * tiltCoef + tiltState);
        const D2 wet = (lowGain * tiltState + (y - tiltState) * highGain) * outGain;

        dryL[pos] = inL[i];
        dryR[pos] = inR[i];
        const unsigned back = (pos - static_cast<unsigned>(latency_)) & dryMask_;
        const D2 d = Factor > 1 ? lanes::widen(dryL[back], dryR[back]) : x;
        pos = (pos + 1) & dryMask_;

        lanes::narrow(lanes::dryWet(mix[i], wet, d), outL[i], outR[i]);
    }
    dryPos_ = pos;
    tapeState_ = tapeState;
    tiltState_ = tiltState;
}

void Saturator::process(const float* inL, const float* inR, float* outL, float* outR, int count, const float* drive,
                        const float* output, const float* mix, bool tape) noexcept {
    switch (factor_ * 2 + (tape ? 1 : 0)) {
    case 4:
        return run<2, false>(inL, inR, outL, outR, count, drive, output, mix);
    case 5:
        return run<2, true>(inL, inR, outL, outR, count, drive, output, mix);
    case 8:
        return run<4, false>(inL, inR, outL, outR, count, drive, output, mix);
    case 9:
        return run<4, true>(inL, inR, outL, outR, count, drive, output, mix);
    case 3:
        return run<1, true>(inL, inR, outL, outR, count, drive, output, mix);
    default:
        return run<1, false>(inL, inR, outL, outR, count, drive, output, mix);
    }
}

} // namespace oq::dsp
