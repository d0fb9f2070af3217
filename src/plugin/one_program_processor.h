// The part of a processor every Orquilo plug-in answers the same way: one
// unnamed program that cannot be changed or renamed (presets and settings
// travel in the plug-in state instead), no MIDI output, no MIDI effect, and
// nothing to release when playback stops (buffers are kept for the next
// prepare). The instrument, the effect and the assistant build on it.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace oq {

class OneProgramProcessor : public juce::AudioProcessor {
  public:
    using juce::AudioProcessor::AudioProcessor;

    void releaseResources() override {}
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
};

} // namespace oq
