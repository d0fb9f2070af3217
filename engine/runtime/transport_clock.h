// The song position the engine hands its programs at every tick start.
// While the host plays, the position follows the last transport event (its
// ppq at its sample time, advancing at its tempo); while stopped it keeps
// advancing from the last position at the tempo, so tempo-synced nodes keep
// running. Tempo is clamped to 1 .. 999 bpm. Audio thread only.
#pragma once

#include <algorithm>
#include <cstdint>

#include "dsp/node.h"

namespace oq {

class TransportClock {
  public:
    static constexpr double kMinBpm = 1.0;
    static constexpr double kMaxBpm = 999.0;

    // A transport event due at engine sample `time`.
    void set(double bpm, double ppq, std::int64_t time, bool playing) {
        bpm_ = std::clamp(bpm, kMinBpm, kMaxBpm);
        anchorPpq_ = ppq;
        anchorTime_ = time;
        playing_ = playing;
    }

    // Fills the tick info for the tick that starts at engine sample `total`.
    void beginTick(std::int64_t total, double sampleRate, TickInfo& info) {
        info.bpm = bpm_;
        info.playing = playing_;
        if (playing_) {
            info.ppq = bpm_ * static_cast<double>(total - anchorTime_) / 60.0 / sampleRate + anchorPpq_;
            runningPpq_ = info.ppq;
        } else {
            info.ppq = runningPpq_;
            runningPpq_ += bpm_ * 32.0 / 60.0 / sampleRate;
        }
    }

    double bpm() const { return bpm_; }
    bool playing() const { return playing_; }

  private:
    double bpm_ = 120.0;
    double anchorPpq_ = 0.0;
    double runningPpq_ = 0.0;
    std::int64_t anchorTime_ = 0;
    bool playing_ = false;
};

} // namespace oq
