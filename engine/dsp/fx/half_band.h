// Half-band FIR stage for 2x up- and down-sampling of a stereo pair, the two
// channels in the two lanes of each value.
//
// Up-sampling stuffs a zero between samples and doubles the input to keep
// the level; both directions share the taps. Each output is the sum of the
// products of the taps with the stage's last N values, newest first, added
// in tap order from zero. The stuffed zeros are left out of the up-sampling
// sums: a finite tap times zero is a zero, and adding a zero changes no such
// sum (it starts at +0 and so is never -0), so the results are those of the
// full sums. The histories are stored twice over, so that the last N values
// always lie side by side, newest first.
//
// No allocation anywhere; design() runs on the loading thread, the rest is
// safe on the audio thread.
#pragma once

#include <array>
#include <vector>

#include "maths/lanes.h"

namespace oq::dsp {

// n-tap Blackman-windowed half-band low-pass normalised to unity gain at DC.
std::vector<double> halfBandTaps(int n);

template <int N> class HalfBand {
    static_assert(N % 2 == 1, "a half-band stage has an odd number of taps");

  public:
    using D2 = lanes::D2;

    HalfBand() {
        const std::vector<double> taps = halfBandTaps(N);
        for (int i = 0; i < N; ++i) taps_[i] = lanes::both(taps[static_cast<std::size_t>(i)]);
        clear();
    }

    void clear() noexcept {
        upHistory_.fill(lanes::both(0.0));
        downHistory_.fill(lanes::both(0.0));
        upPos_ = 0;
        downPos_ = 0;
    }

    // One input pair to two output pairs.
    void up(D2 u, D2& first, D2& second) noexcept {
        upPos_ = upPos_ == 0 ? kInputs - 1 : upPos_ - 1;
        upHistory_[upPos_] = upHistory_[upPos_ + kInputs] = u + u;
        const D2* h = &upHistory_[upPos_];
        // The first output sees the inputs at the even taps, the second
        // (after a stuffed zero) at the odd ones.
        D2 a = lanes::both(0.0);
#pragma GCC unroll 32
        for (int m = 0; m < kInputs; ++m) a = a + taps_[2 * m] * h[m];
        D2 b = lanes::both(0.0);
#pragma GCC unroll 32
        for (int m = 0; m < kInputs - 1; ++m) b = b + taps_[2 * m + 1] * h[m];
        first = a;
        second = b;
    }

    // Two input pairs to one output pair.
    D2 down(D2 p, D2 q) noexcept {
        push(p);
        push(q);
        const D2* h = &downHistory_[downPos_];
        D2 sum = lanes::both(0.0);
#pragma GCC unroll 32
        for (int i = 0; i < N; ++i) sum = sum + taps_[i] * h[i];
        return sum;
    }

  private:
    // Inputs within reach of the taps when every other value is a zero.
    static constexpr int kInputs = (N + 1) / 2;

    void push(D2 v) noexcept {
        downPos_ = downPos_ == 0 ? N - 1 : downPos_ - 1;
        downHistory_[downPos_] = downHistory_[downPos_ + N] = v;
    }

    std::array<D2, N> taps_;
    std::array<D2, 2 * kInputs> upHistory_;
    std::array<D2, 2 * N> downHistory_;
    int upPos_ = 0;
    int downPos_ = 0;
};

} // namespace oq::dsp
