// The engine's protective output stage, per stereo sample in double
// precision: a guard that turns a sample pair with a value that is not a
// number or exceeds 1000000 in magnitude into silence, clears the filter and
// limiter state and reports it (so the engine can reset its programs), a 5 Hz DC blocker per channel, and a limiter on
// both channels together (instant attack, 80 ms exponential release, threshold -0.3 dBFS), followed by a hard clamp at
// -0.1 dBFS.
//
// prepare() runs on the message thread while audio is stopped; process() and
// reset() run on the audio thread and never allocate.
#pragma once

namespace oq {

class OutputStage {
  public:
    static constexpr double kBadLimit = 1000000.0;
    static constexpr double kThreshold = 0.9660508789898133; // 10^(-0.3/20)
    static constexpr double kCeiling = 0.9885530946569389;   // 10^(-0.1/20)

    OutputStage() = default;
    // Coefficients for a sample rate.
    void prepare(double sampleRate);

    // One stereo sample. Returns false when an input was bad: the output is
    // then 0 and the state starts again from zero.
    bool process(double l, double r, float& outL, float& outR);

    // Zeroes the filter and limiter state (not the coefficients).
    void reset();

    double dcCoef() const { return dcCoef_; }
    double limiterRelease() const { return limiterRelease_; }
    double limiterEnv() const { return limiterEnv_; }

  private:
    double xPrevL_ = 0.0;
    double xPrevR_ = 0.0;
    double yPrevL_ = 0.0;
    double yPrevR_ = 0.0;
    double dcCoef_ = 0.999;
    double limiterEnv_ = 0.0;
    double limiterRelease_ = 0.999;
};

} // namespace oq
