// The linear crossfade between the program that was playing and the one that
// replaced it. Audio thread only; plain arithmetic.
//
// start() begins a fade of max(1, 0.01 x sampleRate) samples (10 ms);
// skip() makes the new program play at full level at once (the first install,
// or an install that replaces a program that never rendered). While fading,
// advance() moves the position on by one sample and answers the new
// program's weight (the old one's is 1 minus it).
#pragma once

#include <algorithm>

namespace oq {

class Crossfade {
  public:
    static double lengthFor(double sampleRate) { return std::max(1.0, 0.01 * sampleRate); }

    void start(double sampleRate) {
        pos_ = 0.0;
        length_ = lengthFor(sampleRate);
        samples_ = 0.0;
    }
    void skip() {
        pos_ = 1.0;
        length_ = 1.0;
        samples_ = 1.0;
    }

    bool done() const { return pos_ >= 1.0; }
    double position() const { return pos_; }

    // Advances one sample and returns the new program's weight.
    // The position is counted in whole samples (not summed from a step), so
    // the fade ends after exactly its length.
    double advance() {
        if (pos_ < 1.0) {
            samples_ += 1.0;
            pos_ = std::min(1.0, samples_ / length_);
        }
        return pos_;
    }

  private:
    double pos_ = 1.0;
    double length_ = 1.0;
    double samples_ = 1.0;
};

} // namespace oq
