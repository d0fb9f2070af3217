// Drives an OrquiloProcessor the way a DAW does: a scripted play head that
// follows the blocks it is given (tempo, signature, bar grid, transport), an
// input whose value is the absolute sample index (exact in float up to 2^24),
// captures started the way the capture natives start them, and the WAV file
// read back. Every block runs inside the real-time guard.
#pragma once

#include "orquilo_processor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <optional>

namespace oqtest {

// What the DAW reports; every field is optional the way play heads are.
class ScriptedPlayHead : public juce::AudioPlayHead {
  public:
    juce::Optional<PositionInfo> getPosition() const override {
        if (!hasPosition) return {};
        return info;
    }
    bool hasPosition = true;
    PositionInfo info;
};

// A transport that moves on by each block it is given, at the tempo it
// reports for that block.
struct Transport {
    double sampleRate = 48000.0;
    double startPpq = 3.3;
    std::function<double(long long sample)> tempoAt = [](long long) { return 120.0; };
    oq::TimeSignature sig{4, 4};
    std::optional<double> barOrigin; // reported bar grid origin; none: no bar start reported
    bool reportTempo = true;
    bool reportPosition = true;
    bool playing = true;
};

class CaptureRig {
  public:
    explicit CaptureRig(Transport t, int inputs = 2, int outputs = 2);

    oq::OrquiloProcessor& processor() { return *proc_; }
    ScriptedPlayHead& playHead() { return head_; }
    long long now() const { return sample_; }

    // As the capture natives do, through the processor's armCapture: false
    // when it is refused (a capture running, or no file).
    bool startBars(int bars, const juce::String& name = "take");
    bool startSeconds(double seconds, const juce::String& name = "take");

    // Runs one block of n samples of the ramp (bypassed or not).
    void block(int n, bool bypassed = false);
    // Runs blocks of the sizes `nextSize` gives until `samples` have passed;
    // blocks are cut at every sample listed in `cuts` (where the DAW changes
    // tempo), and the writer thread is let catch up now and then so that a
    // test thread running faster than real time never fills the ring.
    void run(long long samples, const std::function<int()>& nextSize, const std::vector<long long>& cuts = {},
             bool alternateBypass = false);
    // Runs the processor's timer tick and returns the newest finished record.
    std::optional<oq::FinishedCapture> finalise();
    void waitForWriter();

    juce::File folder() const { return dir_.getFile(); }
    // Destroys the processor as the DAW does when it closes the plug-in; the
    // rig's folder stays until the rig goes.
    void closeProcessor() { proc_.reset(); }

  private:
    bool arm(const juce::String& name, int bars, double seconds);
    void publishPosition(int n);

    Transport t_;
    juce::TemporaryFile dir_;
    std::unique_ptr<oq::OrquiloProcessor> proc_;
    ScriptedPlayHead head_;
    juce::AudioBuffer<float> buffer_;
    juce::MidiBuffer midi_;
    long long sample_ = 0;
    double ppq_ = 0.0;
    long long sinceWait_ = 0;
};

// The file's samples, or an empty buffer when it cannot be read.
juce::AudioBuffer<float> readWav(const juce::File& file, double* sampleRate = nullptr);

} // namespace oqtest
