/*
 * Shapes a stereo pair in stretches of at most 32 samples. For each stretch, process turns the
 * drive and output rows into linear gains, and run sends the input through curve (up-sampling,
 * shaping and, at factor 4, the first down-sampling), then sample by sample through the last
 * down-sampling, the tape one-pole, the tilt, the output gain and the mix. The histories and
 * one-pole states carry over from one stretch and call to the next, so reset or prepare has to
 * come before an unrelated signal.
 */
#include "dsp/fx/saturator.h"

#include <algorithm>
#include <bit>
#include <cstdint>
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
    // Beyond 20 the quotient already rounds to 1 in double, and a large enough v would make e
    // infinite and the result inf / inf.
    if (v > 20.0) return 1.0;
    if (v < -20.0) return -1.0;
    // Near zero e - 1 would cancel most digits, so the series v - v^3 / 3 stands in; its next term
    // is about 1e-17 of v at 1e-4, below double precision.
    if (v < 1e-4 && v > -1e-4) return v * v * v * (-0.3333333333333333) + v;
    const double e = fm::exp(v + v);
    return (e - 1.0) / (e + 1.0);
}

double Saturator::shape(double x, double drive, bool tape) noexcept {
    const double y = x * drive;
    if (!tape) return tanhFm(y);
    // Subtracting the bias's own tanh keeps silence at zero: for x = 0 both terms come from
    // exp(0.3) and cancel exactly.
    return tanhFm(y + 0.15) - tapeBias();
}

namespace {

using lanes::both;
using lanes::D2;

// limit and small repeat the thresholds of tanhFm, and bias the 0.15 in shape; they have to change
// together, or the lanes and the scalar curve part ways.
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
    // One bit per lane, so 3 means both are in range. A NaN fails the comparisons and a zero falls
    // below small, so both go to tanhFm.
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

// shapePair of two values, their ranges checked at once.
template <bool Tape> inline void shapeTwo(D2 x0, D2 x1, D2 drive, D2 bias, D2& out0, D2& out1) noexcept {
    const CurveTable& c = lanes::opaque(kCurve);
    D2 y0 = x0 * drive;
    D2 y1 = x1 * drive;
    // The bias goes in before the range check, because the limits apply to the argument of the
    // curve.
    if constexpr (Tape) {
        y0 = y0 + c.bias;
        y1 = y1 + c.bias;
    }
    const D2 a0 = lanes::abs(y0);
    const D2 a1 = lanes::abs(y1);
    const D2 in0 = _mm_and_pd(_mm_cmple_pd(a0, c.limit), _mm_cmpge_pd(a0, c.small));
    const D2 in1 = _mm_and_pd(_mm_cmple_pd(a1, c.limit), _mm_cmpge_pd(a1, c.small));
    if (_mm_movemask_pd(_mm_and_pd(in0, in1)) == 3) [[likely]] {
        const D2 e0 = lanes::expReduced(y0 + y0);
        const D2 e1 = lanes::expReduced(y1 + y1);
        out0 = (e0 - c.one) / (e0 + c.one);
        out1 = (e1 - c.one) / (e1 + c.one);
    } else {
        // One lane out of range brings both pairs here; tanhPair checks each again, so a pair that
        // is in range still takes the vector path.
        out0 = tanhPair(y0);
        out1 = tanhPair(y1);
    }
    if constexpr (Tape) {
        out0 = out0 - bias;
        out1 = out1 - bias;
    }
}

} // namespace

void Saturator::GainRow::restart() noexcept {
    // NaN equals nothing, so the next take computes its gain whatever the value.
    dB_ = std::numeric_limits<float>::quiet_NaN();
}

const D2* Saturator::GainRow::fill(ParamRow row, int count) noexcept {
    if (row.held) {
        const float dB = row.values[0];
        // Comparing bits lets even a NaN match itself; this shortcut outlives restart, since the
        // gains depend on the dB value alone.
        if (heldFull_ && std::bit_cast<std::uint32_t>(dB) == std::bit_cast<std::uint32_t>(heldDb_))
            return gains_.data();
        take(dB);
        // Fills all kStretch entries, not just count: a call of 10 samples may be followed by one
        // of 32 at the same value, which reuses them.
        gains_.fill(gain_);
        heldFull_ = true;
        heldDb_ = dB;
        return gains_.data();
    }
    // The loop overwrites the held gains, so a later held row has to fill them again.
    heldFull_ = false;
    for (int i = 0; i < count; ++i) {
        take(row.values[i]);
        gains_[static_cast<std::size_t>(i)] = gain_;
    }
    return gains_.data();
}

void Saturator::GainRow::take(float dB) noexcept {
    if (dB == dB_) return;
    dB_ = dB;
    gain_ = both(fm::exp(static_cast<double>(dB) * kDbToLn));
}

int Saturator::latencyFor(int factor) noexcept {
    // Group delays at the base rate: 31 taps up and down at twice the rate
    // give 15; 17 taps up and down at four times the rate add 4.
    return factor == 2 ? 15 : factor == 4 ? kMostLatency : 0;
}

Saturator::Saturator() {
    // Runs the initialisation of the static in tapeBias here, so that process only reads it.
    tapeBias();
    prepare(48000.0, 1);
}

void Saturator::prepare(double sampleRate, int factor) {
    factor_ = (factor == 2 || factor == 4) ? factor : 1;
    latency_ = latencyFor(factor_);
    // The cutoff is 14 kHz, or 0.45 of the rate where that is lower (below about 31.1 kHz). At 48
    // kHz the coefficient is 1 - exp(-1.83), about 0.84.
    tapeCoef_ = 1.0 - fm::exp(-kTwoPi * std::min(0.45 * sampleRate, 14000.0) / sampleRate);
    tiltCoef_ = 1.0 - fm::exp(-kTwoPi * 800.0 / sampleRate);
    reset();
}

// Clears only the signal memory; the tone gains, the factor and the coefficients stay.
void Saturator::reset() noexcept {
    upA_.clear();
    upB_.clear();
    downB_.clear();
    downA_.clear();
    tapeState_ = both(0.0);
    tiltState_ = both(0.0);
}

void Saturator::setTone(double tone) noexcept {
    if (tone_({tone})) return;
    // Clamps to -1..1. A tone of 50 gives t = 0.5, so -3 dB below and +3 dB above, gains of about
    // 0.71 and 1.41.
    const double t = tone < -100.0 ? -1.0 : std::min(100.0, tone) / 100.0;
    lowGain_ = fm::exp((-6.0 * t) * kDbToLn);
    highGain_ = fm::exp((t * 6.0) * kDbToLn);
}

template <int Factor, bool Tape>
const D2* Saturator::curve(const float* inL, const float* inR, int count, const D2* gain, D2* up, D2* y) noexcept {
    const D2 bias = both(tapeBias());
    if constexpr (Factor == 1) {
        for (int i = 0; i < count; ++i) y[i] = shapePair<Tape>(lanes::widen(inL[i], inR[i]), gain[i], bias);
        return nullptr;
    }
    // The values stage A down-samples: the curve's, or stage B's outputs.
    D2* down = downA_.stretch(2 * count);
    if constexpr (Factor == 2) {
        for (int i = 0; i < count; ++i) {
            up[i] = StageA::upInput(lanes::widen(inL[i], inR[i]));
            D2 first, second;
            stageA_.up(up + i, first, second);
            shapeTwo<Tape>(first, second, gain[i], bias, down[2 * i], down[2 * i + 1]);
        }
    } else {
        D2* upB = upB_.stretch(2 * count);
        for (int i = 0; i < count; ++i) {
            up[i] = StageA::upInput(lanes::widen(inL[i], inR[i]));
            D2 first, second;
            stageA_.up(up + i, first, second);
            upB[2 * i] = StageB::upInput(first);
            upB[2 * i + 1] = StageB::upInput(second);
        }
        D2* downB = downB_.stretch(4 * count);
        for (int j = 0; j < 2 * count; ++j) {
            D2 first, second;
            stageB_.up(upB + j, first, second);
            // The four shaped values of one input share its gain: input 3 has j = 6 and 7 and
            // fills downB[12] to downB[15].
            shapeTwo<Tape>(first, second, gain[j / 2], bias, downB[2 * j], downB[2 * j + 1]);
        }
        for (int j = 0; j < 2 * count; ++j) down[j] = stageB_.down(downB + 2 * j + 1);
        upB_.advance(2 * count);
        downB_.advance(4 * count);
    }
    // Only the write position moves, so down stays readable for run until the next stretch call on
    // downA_.
    downA_.advance(2 * count);
    return down;
}

namespace {

struct MixTable {
    D2 half = both(0.5);
};
inline constexpr MixTable kMix{};

} // namespace

template <int Factor, bool Tape, bool HeldMix>
void Saturator::run(const float* inL, const float* inR, float* outL, float* outR, int count, const D2* gain,
                    const D2* outGain, const float* mix) noexcept {
    // Stage A's inputs reach back over the latency: the dry path reads them
    // there (each input doubled, so halved again: exact).
    constexpr int kLatency = Factor == 2 ? 15 : kMostLatency;
    D2* up = Factor > 1 ? upA_.stretch(count) : nullptr;
    D2 y[kStretch];
    // Reads the whole input stretch before run writes any output, so the outputs may be the input
    // buffers.
    const D2* down = curve<Factor, Tape>(inL, inR, count, gain, up, y);

    D2 tapeState = tapeState_;
    D2 tiltState = tiltState_;
    const D2 tapeCoef = both(tapeCoef_);
    const D2 tiltCoef = both(tiltCoef_);
    const D2 lowGain = both(lowGain_);
    const D2 highGain = both(highGain_);
    const MixTable& c = lanes::opaque(kMix);
    const lanes::DryWet<HeldMix> dryWet(mix);
    for (int i = 0; i < count; ++i) {
        D2 v = Factor > 1 ? stageA_.down(down + 2 * i + 1) : y[i];
        // In soft mode the state is left as it was, and a later tape call resumes from it.
        if constexpr (Tape) {
            tapeState = lanes::flushed((v - tapeState) * tapeCoef + tapeState);
            v = tapeState;
        }
        tiltState = lanes::flushed((v - tiltState) * tiltCoef + tiltState);
        // tiltState is the low band and v - tiltState the rest, so with both gains at 1 they add
        // up to v again.
        const D2 wet = (lowGain * tiltState + (v - tiltState) * highGain) * outGain[i];
        const D2 dry = Factor > 1 ? up[i - kLatency] * c.half : lanes::widen(inL[i], inR[i]);
        lanes::narrow(dryWet(i, wet, dry), outL[i], outR[i]);
    }
    tapeState_ = tapeState;
    tiltState_ = tiltState;
    // Comes after the loop because the dry path reads up to 19 values below up, all that upA_
    // keeps.
    if constexpr (Factor > 1) upA_.advance(count);
}

template <bool HeldMix> Saturator::Stretch Saturator::stretchFor(int factor, bool tape) noexcept {
    // The key packs factor and mode: factor 4 with tape is 9. Factor 1 soft, key 2, falls to the
    // default.
    switch (factor * 2 + (tape ? 1 : 0)) {
    case 4:
        return &Saturator::run<2, false, HeldMix>;
    case 5:
        return &Saturator::run<2, true, HeldMix>;
    case 8:
        return &Saturator::run<4, false, HeldMix>;
    case 9:
        return &Saturator::run<4, true, HeldMix>;
    case 3:
        return &Saturator::run<1, true, HeldMix>;
    default:
        return &Saturator::run<1, false, HeldMix>;
    }
}

void Saturator::process(const float* inL, const float* inR, float* outL, float* outR, int count, ParamRow drive,
                        ParamRow output, ParamRow mix, bool tape) noexcept {
    const Stretch stretch = mix.held ? stretchFor<true>(factor_, tape) : stretchFor<false>(factor_, tape);
    drive_.restart();
    output_.restart();
    for (int done = 0; done < count;) {
        // y, the gain rows and the histories are sized for kStretch, so no stretch may be longer.
        const int n = std::min(count - done, kStretch);
        const D2* gain = drive_.fill({drive.values + done, drive.held}, n);
        const D2* outGain = output_.fill({output.values + done, output.held}, n);
        (this->*stretch)(inL + done, inR + done, outL + done, outR + done, n, gain, outGain, mix.values + done);
        done += n;
    }
}

} // namespace oq::dsp
