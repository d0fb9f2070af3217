// The effect's audio processor: the object the VST3 wrapper creates for every
// instance of "Orquilo FX". It holds the package host built as an effect (its
// instrument flag false), the 64 slot parameters and "bypass"; it has no
// keyboard state and takes no MIDI.
//
// processBlock runs on the audio thread and takes no lock but the audition's
// try-lock. Until the first successful load it passes its input through
// untouched. Afterwards the engine processes the track's channels in place;
// bypass crossfades to the dry input over 10 ms while the engine keeps
// running, so switching back resumes from the effect's current state. The dry
// signal is copied into the host's scratch buffer before processing, which
// overwrites the input; a block longer than that buffer is processed in
// pieces that fit it, each with its own dry copy, so the result is what the
// same audio in fitting blocks gives.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "host/core/host.h"

namespace oqhost {

class FxProcessor : public juce::AudioProcessor {
  public:
    // The bypass crossfade's length.
    static constexpr double kBypassFadeSeconds = 0.01;

    FxProcessor();
    ~FxProcessor() override;

    const juce::String getName() const override { return "Orquilo FX"; }
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    // Long enough for a package's reverb or delay to ring out after the input stops.
    double getTailLengthSeconds() const override { return 4.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorParameter* getBypassParameter() const override { return host_.bypassParam; }
    // The host editor without a keyboard state: no on-screen keyboard, and
    // the page's keyboard natives do nothing.
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    void updateTrackProperties(const TrackProperties& properties) override;
    // Input and output each mono or stereo, the input no wider than the output.
    bool isBusesLayoutSupported(const BusesLayout& layout) const override;

    Host& host() noexcept { return host_; }

  private:
    Host host_;
};

// The scratch buffer's length for a prepared block size: the dry copy of a
// block at least this long fits it.
int scratchSamplesFor(int blockSize) noexcept;

} // namespace oqhost
