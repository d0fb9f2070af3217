#include "dsp/fx/svf_filter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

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

// Two doubles, one per channel (or one per filter, below). Each lane takes
// exactly the IEEE operations of the scalar loop (no contraction: the engine
// builds with -ffp-contract=off).
using Lanes = double __attribute__((vector_size(16)));

// One sample of the filter recurrence in both lanes: the output for the
// mode, the states advanced.
template <int Mode> inline Lanes step(Lanes x, Lanes& ic1, Lanes& ic2, Lanes e1, Lanes e2, Lanes e3, Lanes k) noexcept {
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
    ic1 = (t1 + t1) - ic1;
    ic2 = (t2 + t2) - ic2;
    return y;
}

// G units' states and coefficients, one Lanes each: a unit is one filter's
// two channels, or two filters that need one lane each. With G a constant
// the loops over g unroll and everything stays in registers.
template <int G> struct GroupState { Lanes ic1[G], ic2[G], e1[G], e2[G], e3[G], k[G]; };

// Samples 0 .. counts[g] - 1 of each of G units, side by side: the samples
// all take, then the rest of the longer ones (a unit whose count is reached
// just stops). stepAt(g, i) renders sample i of unit g.
template <int G, class StepAt> inline void runUnits(const int* counts, StepAt stepAt) noexcept {
    int common = counts[0], longest = counts[0];
    for (int g = 1; g < G; ++g) {
        common = std::min(common, counts[g]);
        longest = std::max(longest, counts[g]);
    }
    for (int i = 0; i < common; ++i) {
        for (int g = 0; g < G; ++g) stepAt(g, i);
    }
    for (int i = common; i < longest; ++i) {
        for (int g = 0; g < G; ++g) {
            if (i < counts[g]) stepAt(g, i);
        }
    }
}

// G filters, one per unit: left channel in the low lane, right in the high.
template <int Mode, int G> void runStereo(const SvfFilter::StereoJob* jobs, GroupState<G>& st) noexcept {
    int counts[G];
    for (int g = 0; g < G; ++g) counts[g] = jobs[g].count;
    runUnits<G>(counts, [&](int g, int i) {
        const Lanes x = {static_cast<double>(jobs[g].inL[i]), static_cast<double>(jobs[g].inR[i])};
        const Lanes y = step<Mode>(x, st.ic1[g], st.ic2[g], st.e1[g], st.e2[g], st.e3[g], st.k[g]);
        jobs[g].outL[i] = static_cast<float>(y[0]);
        jobs[g].outR[i] = static_cast<float>(y[1]);
    });
}

// A filter whose channels are equal, with its twin: two such filters of one
// count, one per lane. Each writes its lane to both of its channels.
struct Twins {
    const SvfFilter::StereoJob* job[2];
};

// G pairs of twins, one pair per unit.
template <int Mode, int G> void runTwins(const Twins* pairs, GroupState<G>& st) noexcept {
    int counts[G];
    for (int g = 0; g < G; ++g) counts[g] = pairs[g].job[0]->count;
    runUnits<G>(counts, [&](int g, int i) {
        const SvfFilter::StereoJob& a = *pairs[g].job[0];
        const SvfFilter::StereoJob& b = *pairs[g].job[1];
        const Lanes x = {static_cast<double>(a.inL[i]), static_cast<double>(b.inL[i])};
        const Lanes y = step<Mode>(x, st.ic1[g], st.ic2[g], st.e1[g], st.e2[g], st.e3[g], st.k[g]);
        a.outL[i] = a.outR[i] = static_cast<float>(y[0]);
        b.outL[i] = b.outR[i] = static_cast<float>(y[1]);
    });
}

template <int G, class Units> void runMode(const Units* units, int mode, GroupState<G>& st) noexcept {
    constexpr bool kTwins = std::is_same_v<Units, Twins>;
    const auto run = [&]<int Mode>() {
        if constexpr (kTwins)
            runTwins<Mode, G>(units, st);
        else
            runStereo<Mode, G>(units, st);
    };
    switch (mode) {
    case SvfFilter::Lowpass:
        run.template operator()<SvfFilter::Lowpass>();
        break;
    case SvfFilter::Highpass:
        run.template operator()<SvfFilter::Highpass>();
        break;
    case SvfFilter::Bandpass:
        run.template operator()<SvfFilter::Bandpass>();
        break;
    default:
        run.template operator()<SvfFilter::Notch>();
        break;
    }
}

bool sameBits(double a, double b) noexcept {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

} // namespace

// The group kernels reach the filters' private state through this class.
struct SvfGroupAccess {
    // Unit g's lanes: channel 0 of `low`, channel HighChannel of `high`.
    // (These two are always inlined: called, they cost the kernels' loops
    // registers.)
    template <int HighChannel, int G>
    [[gnu::always_inline]] static void load(GroupState<G>& st, int g, const SvfFilter& low,
                                            const SvfFilter& high) noexcept {
        st.ic1[g] = Lanes{low.ic1_[0], high.ic1_[HighChannel]};
        st.ic2[g] = Lanes{low.ic2_[0], high.ic2_[HighChannel]};
        st.e1[g] = Lanes{low.e1_, high.e1_};
        st.e2[g] = Lanes{low.e2_, high.e2_};
        st.e3[g] = Lanes{low.e3_, high.e3_};
        st.k[g] = Lanes{low.k_, high.k_};
    }

    // Lane `lane` of unit g's states into channels `from` .. `to` of f.
    template <int G>
    [[gnu::always_inline]] static void store(const GroupState<G>& st, int g, int lane, SvfFilter& f, int from, int to,
                                             bool flush) noexcept {
        const double ic1 = flush ? flushed(st.ic1[g][lane]) : st.ic1[g][lane];
        const double ic2 = flush ? flushed(st.ic2[g][lane]) : st.ic2[g][lane];
        for (int c = from; c <= to; ++c) {
            f.ic1_[c] = ic1;
            f.ic2_[c] = ic2;
        }
    }

    template <int G> static void run(const SvfFilter::StereoJob* jobs, int mode) noexcept {
        GroupState<G> st;
        for (int g = 0; g < G; ++g) load<1>(st, g, *jobs[g].filter, *jobs[g].filter);
        runMode<G>(jobs, mode, st);
        for (int g = 0; g < G; ++g) {
            for (int c = 0; c < 2; ++c) store(st, g, c, *jobs[g].filter, c, c, jobs[g].flush);
        }
    }

    template <int G> static void runTwins(const Twins* pairs, int mode) noexcept {
        GroupState<G> st;
        for (int g = 0; g < G; ++g) load<0>(st, g, *pairs[g].job[0]->filter, *pairs[g].job[1]->filter);
        runMode<G>(pairs, mode, st);
        for (int g = 0; g < G; ++g) {
            for (int lane = 0; lane < 2; ++lane)
                store(st, g, lane, *pairs[g].job[lane]->filter, 0, 1, pairs[g].job[lane]->flush);
        }
    }

    // Whether the job's two channels would compute the same bits: the same
    // states and the same input bits.
    static bool twin(const SvfFilter::StereoJob& job) noexcept {
        const SvfFilter& f = *job.filter;
        return sameBits(f.ic1_[0], f.ic1_[1]) && sameBits(f.ic2_[0], f.ic2_[1]) &&
               std::memcmp(job.inL, job.inR, sizeof(float) * static_cast<std::size_t>(job.count)) == 0;
    }
};

namespace {

template <class Unit, class Run> void inFours(const Unit* units, int n, Run run) noexcept {
    while (n > 0) {
        const int g = n < 4 ? n : 4;
        switch (g) {
        case 1:
            run.template operator()<1>(units);
            break;
        case 2:
            run.template operator()<2>(units);
            break;
        case 3:
            run.template operator()<3>(units);
            break;
        default:
            run.template operator()<4>(units);
            break;
        }
        units += g;
        n -= g;
    }
}

} // namespace

void SvfFilter::processStereoGroup(const StereoJob* jobs, int n, int mode) noexcept {
    // A filter whose channels get the same input bits from the same states
    // computes the same bits on both, so it needs one lane: two such filters
    // of one count share a vector, one per lane. The others run their two
    // channels in the two lanes.
    while (n > 0) {
        const int chunk = n < kMaxGroup ? n : kMaxGroup;
        StereoJob stereo[kMaxGroup];
        Twins pairs[kMaxGroup / 2];
        int stereoCount = 0, pairCount = 0;
        const StereoJob* waiting = nullptr; // a twin without its pair yet
        for (int j = 0; j < chunk; ++j) {
            const StereoJob& job = jobs[j];
            if (job.count <= 0 || !SvfGroupAccess::twin(job)) {
                stereo[stereoCount++] = job;
            } else if (waiting == nullptr) {
                waiting = &job;
            } else if (waiting->count == job.count) {
                pairs[pairCount++] = Twins{{waiting, &job}};
                waiting = nullptr;
            } else {
                stereo[stereoCount++] = *waiting;
                waiting = &job;
            }
        }
        if (waiting != nullptr) stereo[stereoCount++] = *waiting;
        inFours(pairs, pairCount, [mode]<int G>(const Twins* p) { SvfGroupAccess::runTwins<G>(p, mode); });
        inFours(stereo, stereoCount, [mode]<int G>(const StereoJob* p) { SvfGroupAccess::run<G>(p, mode); });
        jobs += chunk;
        n -= chunk;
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
