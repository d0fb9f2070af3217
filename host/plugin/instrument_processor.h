// The instrument's audio processor: the object the VST3 wrapper creates for
// every instance of "Orquilo Instrument". On the shared host processor (the
// package host built as an instrument, the 64 slot parameters and "bypass")
// it adds a stereo or mono output, MIDI in and the on-screen keyboard's
// state.
//
// processBlock runs on the audio thread and touches no lock but the keyboard
// state's own (held while the MIDI is merged) and the audition's try-lock; it
// feeds the engine the MIDI, the changed slot values, a pending preset and the
// transport, renders, fades to silence when bypassed, measures the peak and
// mixes in the audition after both, so a preview is heard while bypassed.
#pragma once

#include "host/plugin/host_processor.h"

namespace oqhost {

class InstrumentProcessor : public HostProcessor {
  public:
    // `window` makes the processor's window; without one it has none.
    explicit InstrumentProcessor(WindowFactory window = nullptr);
    ~InstrumentProcessor() override;

    const juce::String getName() const override { return "Orquilo Instrument"; }
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using HostProcessor::processBlock;
    double getTailLengthSeconds() const override { return 2.0; }
    bool acceptsMidi() const override { return true; }
    bool isBusesLayoutSupported(const BusesLayout& layout) const override;

    juce::MidiKeyboardState& keyboardState() noexcept { return keyboardState_; }
    juce::MidiKeyboardState* onScreenKeyboard() noexcept override { return &keyboardState_; }

  private:
    juce::MidiKeyboardState keyboardState_;
};

} // namespace oqhost
