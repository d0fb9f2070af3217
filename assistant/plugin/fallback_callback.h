// The audio-device callback that plays previews through the computer's own
// output when the host does not run the assistant's audio: it renders the
// preview engine at the project rate, in chunks no larger than the engine's
// block limit, and resamples to the device's rate when the two differ.
//
// Threads: built and registered on the message thread; the framework calls
// the device functions on the device's own thread. It renders with a
// stopped transport, so previews start at once and keep only their
// transposition. Made for one project rate: a changed rate needs a new one.
#pragma once

#include "preview_engine.h"

#include <juce_audio_devices/juce_audio_devices.h>

namespace oq {

class FallbackCallback : public juce::AudioIODeviceCallback {
  public:
    FallbackCallback(PreviewEngine& engine, double projectRate);

    double projectRate() const noexcept { return projectRate_; }
    double ratio() const noexcept { return ratio_; }
    int blockSize() const noexcept { return blockSize_; }
    // The most it asks of the engine per render: the engine's block limit
    // when it was made.
    int chunk() const noexcept { return chunk_; }

    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceStopped() override {}

  private:
    void renderChunk(int n) noexcept;

    PreviewEngine& engine_;
    const double projectRate_;
    const int chunk_;
    double ratio_ = 1.0;
    int blockSize_ = 4096;
    juce::AudioBuffer<float> render_;
    juce::AudioBuffer<float> output_;
    juce::AudioBuffer<float> fifo_;
    int fifoWrite_ = 0;
    int fifoRead_ = 0;
    juce::LagrangeInterpolator interpolators_[2];
};

} // namespace oq
