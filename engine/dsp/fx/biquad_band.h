// One biquad band with the peak, low-shelf and high-shelf formulas of the
// Audio EQ Cookbook, run in transposed direct form II, the two channels side
// by side in the lanes of a register (maths/lanes.h).
//
// Coefficients change only in setCoefficients (once per tick in the node);
// the states carry over. Real-time safe: no allocation anywhere.
#pragma once

#include "dsp/fx/same_inputs.h"
#include "maths/lanes.h"

namespace oq::dsp {

class BiquadBand {
  public:
    enum Type { Peak = 0, LowShelf = 1, HighShelf = 2 };

    struct Coefs {
        double b0 = 0.0, b1 = 0.0, b2 = 0.0, d1 = 0.0, d2 = 0.0;
    };

    // type: other values give the peak; freq in Hz (held within 10 Hz ..
    // 0.45 x sampleRate), gain in dB, q below 0.05 acts as 0.05.
    static Coefs design(int type, float freq, double gainDb, double q, double sampleRate) noexcept;

    void setCoefficients(int type, float freq, double gainDb, double q, double sampleRate) noexcept {
        if (inputs_({static_cast<double>(type), static_cast<double>(freq), gainDb, q, sampleRate})) return;
        c_ = design(type, freq, gainDb, q, sampleRate);
    }
    void reset() noexcept;
    // Filters both channels. With `flush` the states are set to exact zero
    // when below 1e-30 at the end of the call (the node flushes at the end of
    // each tick, so the output does not depend on how a tick is split).
    void process(const float* inL, const float* inR, float* outL, float* outR, int count, bool flush = true) noexcept;

    const Coefs& coefs() const noexcept { return c_; }

  private:
    Coefs c_;
    SameInputs<5> inputs_;
    lanes::D2 z1_ = lanes::both(0.0);
    lanes::D2 z2_ = lanes::both(0.0);
};

} // namespace oq::dsp
