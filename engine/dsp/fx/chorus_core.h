// Two-tap stereo chorus: one delay line per channel, read by a quadrature LFO
// (sine on the left, cosine on the right) over delay .. delay + 8 ms, with
// the wet signal fed back into the line.
//
// prepare() allocates (loading thread); everything else is allocation-free.
// reset() clears the lines lazily (see DelayRing), so a voice start costs
// O(1) whatever the sample rate. The two channels run side by side in the
// lanes of a register (maths/lanes.h).
#pragma once

#include "dsp/fx/delay_ring.h"
#include "dsp/fx/param_row.h"

namespace oq::dsp {

class ChorusCore {
  public:
    struct Settings {
        double depth = 0.0;    // %
        double delayMs = 0.0;  // ms
        double feedback = 0.0; // %
    };

    // Ring length for a sample rate: room for 45 ms plus the interpolation.
    static std::uint32_t ringLength(double sampleRate) noexcept;

    void prepare(double sampleRate);
    void reset() noexcept;
    // LFO rate in Hz, from the next sample on.
    void setRate(double hz) noexcept { inc_ = hz / sampleRate_; }

    // Stereo in, stereo out; mix in % per sample.
    void process(const float* inL, const float* inR, float* outL, float* outR, int count, const Settings& s,
                 ParamRow mix) noexcept;

    double phase() const noexcept { return phase_; }
    const DelayRing& ring(int ch) const noexcept { return ring_[ch]; }

  private:
    // Direct: both lines read their storage without the lazy clear's check.
    // HeldMix: the mix holds one value over the call.
    template <bool Direct, bool HeldMix>
    void run(const float* inL, const float* inR, float* outL, float* outR, int count, const Settings& s,
             const float* mix) noexcept;

    double sampleRate_ = 48000.0;
    DelayRing ring_[2];
    double phase_ = 0.0;
    double inc_ = 0.0;
    double prevWet_[2] = {0.0, 0.0};
};

} // namespace oq::dsp
