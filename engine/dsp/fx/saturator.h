// Stereo hyperbolic-tangent waveshaper, "soft" (symmetric) or "tape" (biased
// before the curve, then a gentle high cut), run at 1, 2 or 4 times the
// sample rate through half-band stages, followed by a tilt tone control, an
// output gain and a dry/wet mix whose dry path is delayed by the latency.
// The two channels run side by side, each in its lane (see maths/lanes.h).
//
// prepare() allocates (loading thread); reset, setTone and process are
// allocation-free and safe on the audio thread.
#pragma once

#include <vector>

#include "dsp/fx/half_band.h"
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
    void process(const float* inL, const float* inR, float* outL, float* outR, int count, const float* drive,
                 const float* output, const float* mix, bool tape) noexcept;

    int factor() const noexcept { return factor_; }
    int latency() const noexcept { return latency_; }
    double tapeCoef() const noexcept { return tapeCoef_; }
    double lowGain() const noexcept { return lowGain_; }
    double highGain() const noexcept { return highGain_; }

  private:
    template <int Factor, bool Tape>
    void run(const float* inL, const float* inR, float* outL, float* outR, int count, const float* drive,
             const float* output, const float* mix) noexcept;

    int factor_ = 1;
    int latency_ = 0;
    HalfBand<31> stageA_;
    HalfBand<17> stageB_;
    std::vector<float> dry_[2];
    unsigned dryMask_ = 0;
    unsigned dryPos_ = 0;
    double tapeCoef_ = 0.0;
    double tiltCoef_ = 0.0;
    double lowGain_ = 1.0;
    double highGain_ = 1.0;
    lanes::D2 tapeState_ = lanes::both(0.0);
    lanes::D2 tiltState_ = lanes::both(0.0);
    SameInputs<1> tone_;
};

} // namespace oq::dsp
