// Eight-line feedback delay network reverberator: mono sum, predelay, a
// Householder mixing matrix (I - 2/8 J), per-line decay gains for a 60 dB
// fall in the decay time, one-pole damping in each line; even lines feed the
// left output and odd lines the right, then width and dry/wet mix.
//
// prepare() allocates every ring for the longest lengths the settings reach
// (size 100 %, predelay 200 ms); everything else is allocation-free. reset()
// clears the rings lazily (see DelayRing).
//
// The lines run in pairs (0 and 1, 2 and 3, ...) in the two lanes of a
// register (maths/lanes.h). A stretch of samples no longer than the shortest
// line only reads what was written before it, so its reads are taken from
// the rings at once, and its writes go back at once after it.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/fx/delay_ring.h"
#include "dsp/fx/param_row.h"
#include "dsp/fx/same_inputs.h"

namespace oq::dsp {

class FdnReverb {
  public:
    static constexpr int kLines = 8;
    static constexpr std::array<double, kLines> kBaseMs = {29.7, 37.1, 41.1, 43.7, 53.3, 59.9, 67.1, 73.7};

    struct Settings {
        double size = 50.0;   // %
        double decay = 2.0;   // s
        double damp = 6000.0; // Hz
        double width = 100.0; // %
    };

    // Ring length of line k at a sample rate.
    static std::uint32_t lineRingLength(int k, double sampleRate) noexcept;

    void prepare(double sampleRate);
    void reset() noexcept;
    // Line lengths, gains, damping and width; takes effect at once, without
    // crossfade.
    void set(const Settings& s) noexcept;

    // predelayMs from this call on; mix in % per sample.
    void process(const float* inL, const float* inR, float* outL, float* outR, int count, double predelayMs,
                 ParamRow mix) noexcept;

    std::uint32_t lineLength(int k) const noexcept { return len_[k]; }
    double lineGain(int k) const noexcept { return gain_[k]; }
    double dampCoef() const noexcept { return dampCoef_; }
    double widthFactor() const noexcept { return widthFactor_; }
    const DelayRing& line(int k) const noexcept { return lines_[k]; }
    const DelayRing& predelayRing() const noexcept { return predelay_; }

  private:
    static constexpr std::uint32_t kStretch = 32;

    // HeldMix: the mix holds one value over the stretch.
    template <bool HeldMix>
    void run(const float* inL, const float* inR, float* outL, float* outR, std::uint32_t count, std::uint32_t predelay,
             const float* mix) noexcept;

    double sampleRate_ = 48000.0;
    DelayRing lines_[kLines];
    DelayRing predelay_;
    std::uint32_t len_[kLines] = {};
    // The longest stretch a run takes: kStretch, or the shortest line.
    std::uint32_t stretch_ = 1;
    double gain_[kLines] = {};
    double damp_[kLines] = {};
    double dampCoef_ = 0.0;
    double widthFactor_ = 0.0;
    SameInputs<4> settings_;
};

} // namespace oq::dsp
