// Half-band FIR stage for 2x up- and down-sampling of two channels.
//
// design() allocates (loading thread); up/down/clear are allocation-free.
// Up-sampling stuffs a zero between samples and doubles the input to keep
// the level; both directions share the taps, each channel has its own rings.
#pragma once

#include <vector>

namespace oq::dsp {

class HalfBand {
  public:
    // n-tap Blackman-windowed half-band low-pass normalised to unity gain at
    // DC; clears the rings and positions.
    void design(int n);
    void clear() noexcept;

    // One input sample of channel ch to two output samples.
    void up(int ch, double u, double& first, double& second) noexcept;
    // Two input samples of channel ch to one output sample.
    double down(int ch, double p, double q) noexcept;

    const std::vector<double>& taps() const noexcept { return taps_; }

  private:
    double fir(const std::vector<double>& ring, int w) const noexcept;

    std::vector<double> taps_;
    std::vector<double> upRing_[2];
    std::vector<double> downRing_[2];
    int upPos_[2] = {0, 0};
    int downPos_[2] = {0, 0};
};

} // namespace oq::dsp
