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
