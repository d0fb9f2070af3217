// Stereo or ping-pong echo: one delay line per channel, read with cubic
// Hermite interpolation at a time that glides (50 ms time constant) towards
// its target, with feedback through a one-pole low-pass tone filter.
//
// prepare() allocates (loading thread); everything else is allocation-free.
// reset() clears the lines lazily (see DelayRing): a 4 s line in a voice
// costs nothing to clear at a note start, yet reads exactly as if zeroed.
// The two channels run side by side in the lanes of a register
// (maths/lanes.h).
#pragma once

#include "dsp/fx/delay_ring.h"
#include "dsp/fx/param_row.h"
#include "dsp/fx/same_inputs.h"

namespace oq::dsp {

class EchoCore {
  public:
    // Delay in ms of a division `beats` long at a tempo (counted as at least
    // 1 bpm); 0 when beats is 0 (not synced).
    static double syncMs(double beats, double bpm) noexcept {
        return beats > 0.0 ? beats * 60000.0 / (bpm > 1.0 ? bpm : 1.0) : 0.0;
    }

    // maxTimeMs: the longest delay, fixed for the life of the line.
    void prepare(double sampleRate, double maxTimeMs);
    void reset() noexcept;
    // Tone cutoff in Hz (held to 0.45 x sampleRate), from the next sample on.
    void setTone(double hz) noexcept;

    // timeMs per sample (ignored when syncMs > 0); feedback in %; mix in %
    // per sample.
    void process(const float* inL, const float* inR, float* outL, float* outR, int count, ParamRow timeMs,
                 double syncMs, double feedback, bool pingpong, ParamRow mix) noexcept;

    double maxSamples() const noexcept { return maxSamples_; }
    double currentDelay() const noexcept { return curDelay_; }
    double glideCoef() const noexcept { return glideCoef_; }
    double toneCoef() const noexcept { return toneCoef_; }
    const DelayRing& ring(int ch) const noexcept { return ring_[ch]; }

  private:
    // Direct: both lines read their storage without the lazy clear's check.
    // HeldMix: the mix holds one value over the call.
    template <bool Direct, bool PingPong, bool HeldMix>
    void run(const float* inL, const float* inR, float* outL, float* outR, int count, ParamRow timeMs, double syncMs,
             double feedback, const float* mix) noexcept;
    template <bool Direct, bool PingPong>
    void run(const float* inL, const float* inR, float* outL, float* outR, int count, ParamRow timeMs, double syncMs,
             double feedback, ParamRow mix) noexcept;

    double sampleRate_ = 48000.0;
    double maxSamples_ = 2.0;
    DelayRing ring_[2];
    double curDelay_ = -1.0;
    double glideCoef_ = 0.0;
    double toneCoef_ = 0.0;
    double toneState_[2] = {0.0, 0.0};
    SameInputs<1> tone_;
};

} // namespace oq::dsp
