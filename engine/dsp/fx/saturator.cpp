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

int Saturator::latencyFor(int factor) noexcept {
    // Group delays at the base rate: 31 taps up and down at twice the rate
    // give 15; 17 taps up and down at four times the rate add 4.
    return factor == 2 ? 15 : factor == 4 ? 19 : 0;
}

Saturator::Saturator() {
    tapeBias();
    stageA_.design(31);
    stageB_.design(17);
    prepare(48000.0, 1);
}

void Saturator::prepare(double sampleRate, int factor) {
    factor_ = (factor == 2 || factor == 4) ? factor : 1;
    latency_ = latencyFor(factor_);
    stageA_.design(31);
    stageB_.design(17);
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
    for (int ch = 0; ch < 2; ++ch) {
        std::fill(dry_[ch].begin(), dry_[ch].end(), 0.0f);
        dryPos_[ch] = 0;
        tapeState_[ch] = 0.0;
        tiltState_[ch] = 0.0;
    }
}

void Saturator::setTone(double tone) noexcept {
    const double t = tone < -100.0 ? -1.0 : std::min(100.0, tone) / 100.0;
    lowGain_ = fm::exp((-6.0 * t) * kDbToLn);
    highGain_ = fm::exp((t * 6.0) * kDbToLn);
}

double Saturator::shaped(int ch, double x, double g, bool tape) noexcept {
    if (factor_ == 2) {
        double u0, u1;
        stageA_.up(ch, x, u0, u1);
        return stageA_.down(ch, shape(u0, g, tape), shape(u1, g, tape));
    }
    if (factor_ == 4) {
        double u0, u1, q0, q1, q2, q3;
        stageA_.up(ch, x, u0, u1);
        stageB_.up(ch, u0, q0, q1);
        stageB_.up(ch, u1, q2, q3);
        const double w0 = stageB_.down(ch, shape(q0, g, tape), shape(q1, g, tape));
        const double w1 = stageB_.down(ch, shape(q2, g, tape), shape(q3, g, tape));
        return stageA_.down(ch, w0, w1);
    }
    return shape(x, g, tape);
}

void Saturator::process(int ch, const float* in, float* out, int count, const float* drive, const float* output,
                        const float* mix, bool tape) noexcept {
    std::vector<float>& dry = dry_[ch];
    // The gains are recomputed only when their dB value changes: the same
    // input gives the same bits, and constant settings are the common case.
    float lastDrive = std::numeric_limits<float>::quiet_NaN();
    float lastOutput = lastDrive;
    double g = 1.0;
    double outGain = 1.0;
    for (int i = 0; i < count; ++i) {
        const double x = in[i];
        if (!(drive[i] == lastDrive)) {
            lastDrive = drive[i];
            g = fm::exp(static_cast<double>(drive[i]) * kDbToLn);
        }
        if (!(output[i] == lastOutput)) {
            lastOutput = output[i];
            outGain = fm::exp(static_cast<double>(output[i]) * kDbToLn);
        }
        double y = shaped(ch, x, g, tape);
        if (tape) {
            tapeState_[ch] = flushed((y - tapeState_[ch]) * tapeCoef_ + tapeState_[ch]);
            y = tapeState_[ch];
        }
        tiltState_[ch] = flushed((y - tiltState_[ch]) * tiltCoef_ + tiltState_[ch]);
        double wet = lowGain_ * tiltState_[ch] + (y - tiltState_[ch]) * highGain_;
        wet = wet * outGain;

        unsigned& pos = dryPos_[ch];
        dry[pos] = in[i];
        const double d =
            latency_ > 0 ? static_cast<double>(dry[(pos - static_cast<unsigned>(latency_)) & dryMask_]) : x;
        pos = (pos + 1) & dryMask_;

        const double m = static_cast<double>(mix[i]) / 100.0;
        out[i] = static_cast<float>(m * wet + (1.0 - m) * d);
    }
}

} // namespace oq::dsp
