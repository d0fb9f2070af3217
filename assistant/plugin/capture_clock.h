// The capture clock: decides, block by block on the audio thread, which
// samples of the input belong to a capture: when an armed capture starts (on
// the next bar line in bars mode, at once in seconds mode, only while the DAW
// plays in real time), how much of each block to keep, and when and at what
// length the capture ends. It knows nothing of files or threads; requests
// take effect at the next process(). Audio thread only; allocation-free.
#pragma once

#include "musical_time.h"

#include <optional>

namespace oq {

struct CaptureBlockInfo {
    int numSamples = 0;
    double sampleRate = 0.0;
    bool playing = false;
    bool offline = false;
    std::optional<double> position;     // quarter notes at the block start
    std::optional<double> tempo;        // BPM, only when above 0
    TimeSignature timeSignature;        // as published
    std::optional<double> lastBarStart; // quarter notes
};

struct CaptureBlockResult {
    int offset = 0;       // first sample of the block that belongs to the capture
    int count = 0;        // samples from offset on that belong to it
    bool started = false; // recording began in this block
    bool finished = false;
    bool discard = false; // the finished capture keeps nothing
    long long total = 0;  // with finished: the length the file must keep
};

class CaptureClock {
  public:
    enum State : int { idle = 0, armed = 1, recording = 2, finished = 3 };

    void armBars(int bars);
    void armSeconds(double seconds);
    void requestStop();
    void cancel();
    void reset();

    CaptureBlockResult process(const CaptureBlockInfo& info);
    CaptureBlockResult record(const CaptureBlockInfo& info, int offset);

    // Bars mode: bars recorded as a fraction; seconds mode: seconds recorded.
    double progress() const;

    int state() const { return state_; }
    bool barsMode() const { return barsMode_; }
    int bars() const { return bars_; }
    double seconds() const { return seconds_; }
    double startTempo() const { return startTempo_; }
    double sampleRate() const { return sampleRate_; }
    long long samplesRecorded() const { return samplesRecorded_; }
    int wholeBars() const { return wholeBars_; }
    TimeSignature timeSignature() const { return sig_; }

  private:
    void clearCounters();

    int state_ = idle;
    bool barsMode_ = true;
    int bars_ = 4;
    double seconds_ = 0.0;
    double startTempo_ = 0.0;
    double sampleRate_ = 48000.0;
    double elapsedPpq_ = 0.0;
    long long samplesRecorded_ = 0;
    long long samplesAtLastWholeBar_ = 0;
    int wholeBars_ = 0;
    TimeSignature sig_;
    bool stopRequested_ = false;
    bool cancelRequested_ = false;
};

} // namespace oq
