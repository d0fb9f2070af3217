// Stereo state-variable filter in the topology-preserving (trapezoidal,
// zero-delay-feedback) form: low-pass, high-pass, band-pass and notch taken
// from one pair of integrators per channel.
//
// Coefficients change only in setCoefficients (once per tick in the node);
// the integrator states carry over. Real-time safe: no allocation anywhere.
#pragma once

namespace oq::dsp {

struct SvfGroupAccess;

class SvfFilter {
  public:
    enum Mode { Lowpass = 0, Highpass = 1, Bandpass = 2, Notch = 3 };

    // Cutoff in Hz after key tracking: keytrack in % (100 = one octave per
    // octave of the note away from note 60), pitch in semitones.
    static double keytracked(double cutoff, double pitch, double keytrack) noexcept;

    // fc in Hz (held within 10 Hz .. 0.45 x sampleRate), res in %.
    void setCoefficients(double fc, double res, double sampleRate) noexcept;
    // Integrator states to zero; coefficients stay.
    void reset() noexcept;
    // Filters one channel (0 or 1); mode values outside 0..2 give the notch.
    // With `flush` the states of that channel are set to exact zero when below
    // 1e-30 at the end of the call (the node flushes at the end of each tick,
    // so the output does not depend on how a tick is split).
    void process(int channel, const float* in, float* out, int count, int mode, bool flush = true) noexcept;
    // Both channels at once, side by side in the two lanes of a vector: the
    // same operations in the same order as two process calls, so the same
    // bits, in about half the time.
    void processStereo(const float* inL, const float* inR, float* outL, float* outR, int count, int mode,
                       bool flush = true) noexcept;

    // One filter's share of a group run: its stereo buffers, how many
    // samples it takes and whether its states are flushed after them.
    struct StereoJob {
        SvfFilter* filter;
        const float* inL;
        const float* inR;
        float* outL;
        float* outR;
        int count;
        bool flush;
    };
    static constexpr int kMaxGroup = 8;
    // Filters of one mode advanced together, up to kMaxGroup at a time,
    // sample by sample, their recurrences interleaved so that none waits on
    // its own latency: every filter gets exactly the bits processStereo
    // would give it for its own count. A filter whose two channels would
    // compute the same bits (the same input bits from the same states)
    // takes one lane, beside another such filter.
    static void processStereoGroup(const StereoJob* jobs, int n, int mode) noexcept;

    double damping() const noexcept { return k_; }
    double g() const noexcept { return g_; }

  private:
    friend struct SvfGroupAccess;

    double e1_ = 0.0;
    double e2_ = 0.0;
    double e3_ = 0.0;
    double k_ = 1.4;
    double g_ = 0.0;
    double ic1_[2] = {0.0, 0.0};
    double ic2_[2] = {0.0, 0.0};
};

} // namespace oq::dsp
