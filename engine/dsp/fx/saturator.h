// Stereo hyperbolic-tangent waveshaper, "soft" (symmetric) or "tape" (biased
// before the curve, then a gentle high cut), run at 1, 2 or 4 times the
// sample rate through half-band stages, followed by a tilt tone control, an
// output gain and a dry/wet mix whose dry path is delayed by the latency.
// The two channels run side by side, each in its lane (see maths/lanes.h),
// and a call runs in stretches: each stage of the oversampling takes the
// whole stretch before the next one starts.
//
// prepare() allocates (loading thread); reset, setTone and process are
// allocation-free and safe on the audio thread.
#pragma once

#include <algorithm>
#include <array>

#include "dsp/fx/half_band.h"
#include "dsp/fx/param_row.h"
#include "dsp/fx/same_inputs.h"
#include "maths/lanes.h"

namespace oq::dsp {

class Saturator {
  public:
    // The hyperbolic tangent from oq::fm::exp, saturating beyond |v| > 20.
    static double tanhFm(double v) noexcept;
    // The static curve: soft tanh(x * drive), or tape tanh(x * drive + 0.15)
    // - tanh(0.15).
    static double shape(double x, double drive, bool tape) noexcept;
    // Latency in samples at the base rate of an oversampling factor 1, 2 or 4.
    static int latencyFor(int factor) noexcept;

    Saturator();

    // factor 1, 2 or 4 (anything else acts as 1); sizes and clears everything.
    void prepare(double sampleRate, int factor);
    void reset() noexcept;
    // tone in % (-100..100): the band below 800 Hz moves by -6 x tone/100 dB,
    // the band above by +6 x tone/100 dB.
    void setTone(double tone) noexcept;

    // Both channels. drive and output in dB, mix in %, per sample.
    void process(const float* inL, const float* inR, float* outL, float* outR, int count, ParamRow drive,
                 ParamRow output, ParamRow mix, bool tape) noexcept;

    int factor() const noexcept { return factor_; }
    int latency() const noexcept { return latency_; }
    double tapeCoef() const noexcept { return tapeCoef_; }
    double lowGain() const noexcept { return lowGain_; }
    double highGain() const noexcept { return highGain_; }

  private:
    using StageA = HalfBand<31>;
    using StageB = HalfBand<17>;
    static constexpr int kStretch = 32;
    static constexpr int kMostLatency = 19;

    // One stretch of at most kStretch samples; gain and outGain hold the
    // linear drive and output gain of each sample.
    template <int Factor, bool Tape, bool HeldMix>
    void run(const float* inL, const float* inR, float* outL, float* outR, int count, const lanes::D2* gain,
             const lanes::D2* outGain, const float* mix) noexcept;
    // The linear gains of a row of dB values over a stretch; exp is taken
    // again only when the value changes within a call (the same value gives
    // the same bits). A held row's gains stay written while its value stands.
    class GainRow {
      public:
        // A call starts.
        void restart() noexcept;
        const lanes::D2* fill(ParamRow row, int count) noexcept;

      private:
        void take(float dB) noexcept;

        float dB_ = 0.0f;
        lanes::D2 gain_ = lanes::both(1.0);
        std::array<lanes::D2, kStretch> gains_{};
        bool heldFull_ = false;
        float heldDb_ = 0.0f;
    };

    using Stretch = void (Saturator::*)(const float*, const float*, float*, float*, int, const lanes::D2*,
                                        const lanes::D2*, const float*) noexcept;
    // run for a factor, mode and mix.
    template <bool HeldMix> static Stretch stretchFor(int factor, bool tape) noexcept;
    // The curve over a stretch at the oversampled rate: with oversampling,
    // the values stage A down-samples for the stretch (two a sample, the
    // older ones before them), else y[i] for each input. up takes stage A's
    // inputs for the stretch.
    template <int Factor, bool Tape>
    const lanes::D2* curve(const float* inL, const float* inR, int count, const lanes::D2* gain, lanes::D2* up,
                           lanes::D2* y) noexcept;

    int factor_ = 1;
    int latency_ = 0;
    StageA stageA_;
    StageB stageB_;
    // Stage A's up-sampling inputs (the inputs doubled), reaching back as
    // far as the dry path's latency too; stage B's (stage A's outputs,
    // doubled); the curve's outputs at four times the rate into stage B's
    // down-sampling; stage A's down-sampling inputs (the curve's outputs at
    // twice the rate, or stage B's outputs).
    History<std::max(StageA::kInputs - 1, kMostLatency), kStretch> upA_;
    History<StageB::kInputs - 1, 2 * kStretch> upB_;
    History<StageB::kTaps - 1, 4 * kStretch> downB_;
    History<StageA::kTaps - 1, 2 * kStretch> downA_;
    GainRow drive_;
    GainRow output_;
    double tapeCoef_ = 0.0;
    double tiltCoef_ = 0.0;
    double lowGain_ = 1.0;
    double highGain_ = 1.0;
    lanes::D2 tapeState_ = lanes::both(0.0);
    lanes::D2 tiltState_ = lanes::both(0.0);
    SameInputs<1> tone_;
};

} // namespace oq::dsp
