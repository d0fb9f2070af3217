// The instrument's audio processor: the object the VST3 wrapper creates for
// every instance of "Orquilo Instrument". It holds the package host (built as
// an instrument), the on-screen keyboard's state, the 64 slot parameters and
// "bypass".
//
// processBlock runs on the audio thread and touches no lock but the keyboard
// state's own (held while the MIDI is merged) and the audition's try-lock; it
// feeds the engine the MIDI, the changed slot values, a pending preset and the
// transport, renders, fades to silence when bypassed, measures the peak and
// mixes in the audition after both, so a preview is heard while bypassed.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "host/core/host.h"

namespace oqhost {

class InstrumentProcessor : public juce::AudioProcessor {
  public:
    InstrumentProcessor();
    ~InstrumentProcessor() override;

    const juce::String getName() const override { return "Orquilo Instrument"; }
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 2.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorParameter* getBypassParameter() const override { return host_.bypassParam; }
    // The host window, on the host and the on-screen keyboard's state.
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
    bool isBusesLayoutSupported(const BusesLayout& layout) const override;

    Host& host() noexcept { return host_; }
    juce::MidiKeyboardState& keyboardState() noexcept { return keyboardState_; }

  private:
    Host host_;
    juce::MidiKeyboardState keyboardState_;
};

// Sends each bound slot whose parameter value differs from the value last
// exchanged to the engine at offset 0, and records it. Audio thread; the
// effect's processor shares it.
void sendChangedSlots(Host& host) noexcept;

// Queues a block's changes in the engine, in this order: a pending preset,
// the changed slots (both at offset 0), the block's MIDI messages of at most
// three bytes, and the transport when the play head gives a position (120 BPM
// and position 0 when it reports neither). Audio thread; both processors.
void queueBlockChanges(Host& host, const juce::MidiBuffer& midi, juce::AudioPlayHead* head);

} // namespace oqhost
