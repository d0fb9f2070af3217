#include "dsp/fx/svf_filter.h"

#include <algorithm>
#include <cmath>

#include "dsp/fx/constants.h"
#include "maths/fm.h"

namespace oq::dsp {

double SvfFilter::keytracked(double cutoff, double pitch, double keytrack) noexcept {
    if (!(keytrack > 0.0)) return cutoff;
    return cutoff * fm::exp(((pitch - 60.0) * (keytrack / 100.0)) / 12.0 * 0.6931471805599453);
}

void SvfFilter::setCoefficients(double fc, double res, double sampleRate) noexcept {
    const double w = (fc < 10.0 ? 10.0 * kPi : std::min(0.45 * sampleRate, fc) * kPi) / sampleRate;
    g_ = fm::sin(w) / fm::cos(w);
    k_ = res < 0.0 ? kSqrt2 : kSqrt2 * ((std::min(100.0, res) * (-0.98)) / 100.0 + 1.0);
    e1_ = 1.0 / ((k_ + g_) * g_ + 1.0);
    e2_ = e1_ * g_;
    e3_ = e2_ * g_;
}

void SvfFilter::reset() noexcept {
    ic1_[0] = ic1_[1] = 0.0;
    ic2_[0] = ic2_[1] = 0.0;
}

namespace {

// Two doubles, one per channel. Each lane takes exactly the IEEE operations
// of the scalar loop (no contraction: the engine builds with
// -ffp-contract=off).
using Lanes = double __attribute__((vector_size(16)));

template <int Mode>
void runStereo(const float* inL, const float* inR, float* outL, float* outR, int count, Lanes& ic1, Lanes& ic2,
               double e1, double e2, double e3, double k) noexcept {
    for (int i = 0; i < count; ++i) {
        const Lanes x = {static_cast<double>(inL[i]), static_cast<double>(inR[i])};
        const Lanes t3 = x - ic2;
        const Lanes t1 = t3 * e2 + ic1 * e1;
        const Lanes t2 = t3 * e3 + (ic1 * e2 + ic2);
        Lanes y;
        if constexpr (Mode == SvfFilter::Lowpass) {
            y = t2;
        } else if constexpr (Mode == SvfFilter::Highpass) {
            y = (x - k * t1) - t2;
        } else if constexpr (Mode == SvfFilter::Bandpass) {
            y = t1;
        } else {
            y = x - k * t1;
        }
        outL[i] = static_cast<float>(y[0]);
        outR[i] = static_cast<float>(y[1]);
        ic1 = (t1 + t1) - ic1;
        ic2 = (t2 + t2) - ic2;
    }
}

} // namespace

void SvfFilter::processStereo(const float* inL, const float* inR, float* outL, float* outR, int count, int mode,
                              bool flush) noexcept {
    Lanes ic1 = {ic1_[0], ic1_[1]};
    Lanes ic2 = {ic2_[0], ic2_[1]};
    switch (mode) {
    case Lowpass:
        runStereo<Lowpass>(inL, inR, outL, outR, count, ic1, ic2, e1_, e2_, e3_, k_);
        break;
    case Highpass:
        runStereo<Highpass>(inL, inR, outL, outR, count, ic1, ic2, e1_, e2_, e3_, k_);
        break;
    case Bandpass:
        runStereo<Bandpass>(inL, inR, outL, outR, count, ic1, ic2, e1_, e2_, e3_, k_);
        break;
    default:
        runStereo<Notch>(inL, inR, outL, outR, count, ic1, ic2, e1_, e2_, e3_, k_);
        break;
    }
    for (int c = 0; c < 2; ++c) {
        ic1_[c] = flush ? flushed(ic1[c]) : ic1[c];
        ic2_[c] = flush ? flushed(ic2[c]) : ic2[c];
    }
}

void SvfFilter::process(int channel, const float* in, float* out, int count, int mode, bool flush) noexcept {
    double ic1 = ic1_[channel];
    double ic2 = ic2_[channel];
    for (int i = 0; i < count; ++i) {
        const double x = in[i];
        const double t3 = x - ic2;
        const double t1 = t3 * e2_ + ic1 * e1_;
        const double t2 = t3 * e3_ + (ic1 * e2_ + ic2);
        double y;
        switch (mode) {
        case Lowpass:
            y = t2;
            break;
        case Highpass:
            y = (x - k_ * t1) - t2;
            break;
        case Bandpass:
            y = t1;
            break;
        default:
            y = x - k_ * t1;
            break;
        }
        out[i] = static_cast<float>(y);
        ic1 = (t1 + t1) - ic1;
        ic2 = (t2 + t2) - ic2;
    }
    ic1_[channel] = flush ? flushed(ic1) : ic1;
    ic2_[channel] = flush ? flushed(ic2) : ic2;
}

} // namespace oq::dsp
