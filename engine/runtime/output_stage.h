// The engine's protective output stage, per stereo sample in double
// precision: a guard that turns a sample pair with a value that is not a
// number or exceeds 1000000 in magnitude into silence, clears the filter and
// limiter state and reports it (so the engine can reset its programs), a 5 Hz DC blocker per channel, and a limiter on
// both channels together (instant attack, 80 ms exponential release, threshold -0.3 dBFS), followed by a hard clamp at
// -0.1 dBFS. The two channels run side by side in the lanes of a register
// (maths/lanes.h).
//
// prepare() runs on the message thread while audio is stopped; process() and
// reset() run on the audio thread and never allocate.
#pragma once

#include <algorithm>

#include "maths/lanes.h"

namespace oq {

class OutputStage {
  public:
    static constexpr double kBadLimit = 1000000.0;
    static constexpr double kThreshold = 0.9660508789898133; // 10^(-0.3/20)
    static constexpr double kCeiling = 0.9885530946569389;   // 10^(-0.1/20)

    OutputStage() = default;
    // Coefficients for a sample rate.
    void prepare(double sampleRate);

    // One stereo sample, left in the low lane. Returns false when an input
    // was bad: the output is then 0 and the state starts again from zero.
    bool process(lanes::D2 x, float& outL, float& outR) noexcept {
        State s = state_;
        const bool good = step(s, x, outL, outR);
        state_ = s;
        return good;
    }
    bool process(double l, double r, float& outL, float& outR) noexcept {
        return process(lanes::pair(l, r), outL, outR);
    }
    // Up to count samples, as process() one by one; stops after a bad one.
    // Returns how many samples it took; `bad` tells whether the last was bad.
    int run(const float* inL, const float* inR, float* outL, float* outR, int count, bool& bad) noexcept {
        State s = state_;
        bad = false;
        int k = 0;
        while (k < count && !bad) {
            bad = !step(s, lanes::widen(inL[k], inR[k]), outL[k], outR[k]);
            ++k;
        }
        state_ = s;
        return k;
    }

    // Zeroes the filter and limiter state (not the coefficients).
    void reset() noexcept { state_ = State{}; }

    double dcCoef() const { return lanes::low(dcCoef_); }
    double limiterRelease() const { return limiterRelease_; }
    double limiterEnv() const { return state_.limiterEnv; }

  private:
    struct State {
        lanes::D2 xPrev = lanes::both(0.0);
        lanes::D2 yPrev = lanes::both(0.0);
        double limiterEnv = 0.0;
    };

    bool step(State& s, lanes::D2 x, float& outL, float& outR) const noexcept;

    State state_;
    lanes::D2 dcCoef_ = lanes::both(0.999);
    double limiterRelease_ = 0.999;
};

inline bool OutputStage::step(State& s, lanes::D2 x, float& outL, float& outR) const noexcept {
    struct Table {
        lanes::D2 badLimit = lanes::both(kBadLimit);
        lanes::D2 floor = lanes::both(-kCeiling);
        lanes::D2 ceiling = lanes::both(kCeiling);
    };
    static constexpr Table kTable{};
    const Table& c = lanes::opaque(kTable);
    if (_mm_movemask_pd(_mm_cmple_pd(lanes::abs(x), c.badLimit)) != 3) [[unlikely]] {
        // A bad sample is a fault upstream: it leaves as silence and takes
        // the filter memory with it, so nothing of it rings on.
        s = State{};
        outL = outR = 0.0f;
        return false;
    }
    // The DC blocker: the unflushed output goes on, the flushed one is kept.
    const lanes::D2 y = dcCoef_ * s.yPrev + (x - s.xPrev);
    s.xPrev = x;
    s.yPrev = lanes::flushed(y);
    const lanes::D2 a = lanes::abs(y);
    const double peak = std::max(lanes::low(a), lanes::high(a));
    s.limiterEnv = std::max(s.limiterEnv * limiterRelease_, peak);
    // kThreshold / env above the threshold, else exactly 1 (a number over
    // itself), without a branch.
    const double gain = kThreshold / std::max(s.limiterEnv, kThreshold);
    lanes::narrow(_mm_min_pd(_mm_max_pd(y * lanes::both(gain), c.floor), c.ceiling), outL, outR);
    return true;
}

} // namespace oq
