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
    double sw, cw;
    fm::sincos(w, sw, cw);
    g_ = sw / cw;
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

// G filters' states and coefficients, one Lanes pair per filter. With G a
// constant the loops over g unroll and everything stays in registers.
template <int G> struct GroupState { Lanes ic1[G], ic2[G], e1[G], e2[G], e3[G], k[G]; };

// One sample of filter g.
template <int Mode, int G>
inline void stepGroup(const SvfFilter::StereoJob* jobs, int g, int i, GroupState<G>& st) noexcept {
    const Lanes x = {static_cast<double>(jobs[g].inL[i]), static_cast<double>(jobs[g].inR[i])};
    const Lanes t3 = x - st.ic2[g];
    const Lanes t1 = t3 * st.e2[g] + st.ic1[g] * st.e1[g];
    const Lanes t2 = t3 * st.e3[g] + (st.ic1[g] * st.e2[g] + st.ic2[g]);
    Lanes y;
    if constexpr (Mode == SvfFilter::Lowpass) {
        y = t2;
    } else if constexpr (Mode == SvfFilter::Highpass) {
        y = (x - st.k[g] * t1) - t2;
    } else if constexpr (Mode == SvfFilter::Bandpass) {
        y = t1;
    } else {
        y = x - st.k[g] * t1;
    }
    jobs[g].outL[i] = static_cast<float>(y[0]);
    jobs[g].outR[i] = static_cast<float>(y[1]);
    st.ic1[g] = (t1 + t1) - st.ic1[g];
    st.ic2[g] = (t2 + t2) - st.ic2[g];
}

// The samples all filters take side by side, then the rest of the longer
// ones (a filter whose count is reached just stops).
template <int Mode, int G> void runGroup(const SvfFilter::StereoJob* jobs, GroupState<G>& st) noexcept {
    int common = jobs[0].count, longest = jobs[0].count;
    for (int g = 1; g < G; ++g) {
        common = std::min(common, jobs[g].count);
        longest = std::max(longest, jobs[g].count);
    }
    for (int i = 0; i < common; ++i) {
        for (int g = 0; g < G; ++g) stepGroup<Mode, G>(jobs, g, i, st);
    }
    for (int i = common; i < longest; ++i) {
        for (int g = 0; g < G; ++g) {
            if (i < jobs[g].count) stepGroup<Mode, G>(jobs, g, i, st);
        }
    }
}

template <int G> void runGroupMode(const SvfFilter::StereoJob* jobs, int mode, GroupState<G>& st) noexcept {
    switch (mode) {
    case SvfFilter::Lowpass:
        runGroup<SvfFilter::Lowpass, G>(jobs, st);
        break;
    case SvfFilter::Highpass:
        runGroup<SvfFilter::Highpass, G>(jobs, st);
        break;
    case SvfFilter::Bandpass:
        runGroup<SvfFilter::Bandpass, G>(jobs, st);
        break;
    default:
        runGroup<SvfFilter::Notch, G>(jobs, st);
        break;
    }
}

} // namespace

// The group kernel reaches the filters' private state through this class.
struct SvfGroupAccess {
    template <int G> static void run(const SvfFilter::StereoJob* jobs, int mode) noexcept {
        GroupState<G> st;
        for (int g = 0; g < G; ++g) {
            const SvfFilter& f = *jobs[g].filter;
            st.ic1[g] = Lanes{f.ic1_[0], f.ic1_[1]};
            st.ic2[g] = Lanes{f.ic2_[0], f.ic2_[1]};
            st.e1[g] = Lanes{f.e1_, f.e1_};
            st.e2[g] = Lanes{f.e2_, f.e2_};
            st.e3[g] = Lanes{f.e3_, f.e3_};
            st.k[g] = Lanes{f.k_, f.k_};
        }
        runGroupMode<G>(jobs, mode, st);
        for (int g = 0; g < G; ++g) {
            SvfFilter& f = *jobs[g].filter;
            const bool flush = jobs[g].flush;
            for (int c = 0; c < 2; ++c) {
                f.ic1_[c] = flush ? flushed(st.ic1[g][c]) : st.ic1[g][c];
                f.ic2_[c] = flush ? flushed(st.ic2[g][c]) : st.ic2[g][c];
            }
        }
    }
};

void SvfFilter::processStereoGroup(const StereoJob* jobs, int n, int mode) noexcept {
    while (n > 0) {
        const int g = n < kMaxGroup ? n : kMaxGroup;
        switch (g) {
        case 1:
            SvfGroupAccess::run<1>(jobs, mode);
            break;
        case 2:
            SvfGroupAccess::run<2>(jobs, mode);
            break;
        case 3:
            SvfGroupAccess::run<3>(jobs, mode);
            break;
        default:
            SvfGroupAccess::run<4>(jobs, mode);
            break;
        }
        jobs += g;
        n -= g;
    }
}

void SvfFilter::processStereo(const float* inL, const float* inR, float* outL, float* outR, int count, int mode,
                              bool flush) noexcept {
    const StereoJob job{this, inL, inR, outL, outR, count, flush};
    SvfGroupAccess::run<1>(&job, mode);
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
