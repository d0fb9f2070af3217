// Half-band FIR stage for 2x up- and down-sampling of a stereo pair, the two
// channels in the two lanes of each value, and the histories the stages read.
//
// Up-sampling stuffs a zero between samples and doubles the input to keep
// the level; both directions share the taps. Each output is the sum of the
// products of the taps with the stage's last N values, newest first, added
// in tap order from zero. The stuffed zeros are left out of the up-sampling
// sums: a finite tap times zero is a zero, and adding a zero changes no such
// sum (it starts at +0 and so is never -0), so the results are those of the
// full sums.
//
// A stage reads its values from a History: a stretch of values preceded by
// the last ones of the stretches before, side by side in memory, so that a
// whole stretch runs through one stage before the next stage starts.
//
// No allocation anywhere; the taps are designed on the loading thread (in
// the constructor), the rest is safe on the audio thread.
#pragma once

#include <algorithm>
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

    static constexpr int kTaps = N;
    // Inputs within reach of the taps when every other value is a zero.
    static constexpr int kInputs = (N + 1) / 2;

    HalfBand() {
        const std::vector<double> taps = halfBandTaps(N);
        for (int i = 0; i < N; ++i) taps_[i] = lanes::both(taps[static_cast<std::size_t>(i)]);
    }

    // What the up-sampling history holds for an input: the input doubled.
    static D2 upInput(D2 u) noexcept { return u + u; }

    // The two outputs that follow the input at newest[0] (as upInput), the
    // older ones at newest[-1] .. newest[1 - kInputs].
    void up(const D2* newest, D2& first, D2& second) const noexcept {
        // The first output sees the inputs at the even taps, the second
        // (after a stuffed zero) at the odd ones.
        D2 a = lanes::both(0.0);
#pragma GCC unroll 32
        for (int m = 0; m < kInputs; ++m) a = a + taps_[2 * m] * newest[-m];
        D2 b = lanes::both(0.0);
#pragma GCC unroll 32
        for (int m = 0; m < kInputs - 1; ++m) b = b + taps_[2 * m + 1] * newest[-m];
        first = a;
        second = b;
    }

    // The output after the value at newest[0], the older ones at newest[-1]
    // .. newest[1 - N] (down-sampling keeps every other one of these).
    D2 down(const D2* newest) const noexcept {
        D2 sum = lanes::both(0.0);
#pragma GCC unroll 32
        for (int i = 0; i < N; ++i) sum = sum + taps_[i] * newest[-i];
        return sum;
    }

  private:
    std::array<D2, N> taps_;
};

// A stream of stereo values written a stretch at a time, the last Keep values
// before each stretch just below it. Room stretches of up to Most values fit
// before the kept values move back to the start.
template <int Keep, int Most, int Room = 4> class History {
  public:
    using D2 = lanes::D2;

    History() noexcept { clear(); }

    // The stream restarts from Keep zeros.
    void clear() noexcept {
        values_.fill(lanes::both(0.0));
        at_ = Keep;
    }

    // Where a stretch of n <= Most values goes: [0, n) for the stretch, the
    // values before it at [-Keep, 0).
    D2* stretch(int n) noexcept {
        if (at_ + n > kSize) {
            std::copy(values_.begin() + (at_ - Keep), values_.begin() + at_, values_.begin());
            at_ = Keep;
        }
        return values_.data() + at_;
    }

    // The stretch of n values is written.
    void advance(int n) noexcept { at_ += n; }

  private:
    static constexpr int kSize = Keep + Room * Most;

    std::array<D2, kSize> values_;
    int at_ = Keep;
};

} // namespace oq::dsp
